// Not while the BBS runs: other processes that use the installation refuse
// a run before its first change, since what they write during the run
// would be lost.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/run.h"

namespace corvak {

// Whether a process of `look` uses the installation: its working or root
// directory is one of `directories` or lies under one, or it holds open or
// maps a file there or one of `files`. Nothing when none does and the run
// may go on; otherwise the exit status of the refusal told. A process tied
// by its working or root directory alone whose command is a shell or a
// terminal multiplexer is told as a warning: an operator's second terminal
// standing in the installation writes nothing. Processes that could not
// be looked into are told once.
std::optional<int> RefuseWhileInUse(const Run& run, const platform::ProcessLook& look,
                                    const std::vector<std::string>& directories, const std::vector<std::string>& files,
                                    Ending* ending);

}  // namespace corvak
