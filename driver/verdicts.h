// The last line a run writes on standard error when it does not end in
// success (and a dry run's in any case): where the data stand and what to
// do next.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvak {

// When nothing was changed: `done` tells whether an interrupted step was
// completed first (its stamp), else it is empty.
std::string NothingChangedVerdict(std::string_view done = {});
// The step from `stamp` to `to` failed; `committed` when its journal was
// written, so that the next run finishes it.
std::string StepFailedVerdict(std::string_view stamp, std::string_view to, bool committed);
// The dry run's: it would succeed, or fail at the step to `to`.
std::string CheckVerdict(std::string_view to = {});
// The stamp `stamp` is none that this program upgrades (`upgraded`, to
// `current`); it says so, and whether the data are newer than the program.
std::string UnknownVersionVerdict(std::string_view stamp, const std::vector<std::string>& upgraded,
                                  std::string_view current);
std::string LockedVerdict();

// Whether `stamp` is a later version than `than`, both of the form
// "<major>.<minor> A<n>" (false when either is not).
bool IsNewerStamp(std::string_view stamp, std::string_view than);

}  // namespace corvak
