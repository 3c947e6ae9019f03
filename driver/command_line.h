// The command line: corvak-upgrade [--check] [--backup DIR | --restore DIR]
// [INSTALLATION], --help, --version.
#pragma once

#include <string>

#include "driver/run_options.h"

namespace corvak {

struct CommandLine {
  bool Help = false;
  bool Version = false;
  RunOptions Run;  // what a run is asked to do
};

// Reads the arguments after the program's name. False, with what is wrong
// in `*error`, for an unknown option, an empty directory or more than one
// directory, a --backup or --restore without its directory, or both.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine* line, std::string* error);

// What the program does, its options and its exit statuses.
std::string UsageText();
// The program's name and the data version it upgrades to.
std::string VersionText();

}  // namespace corvak
