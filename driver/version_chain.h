// The chain of version steps and the whole run of the program.
#pragma once

#include <string>

#include "driver/version_steps.h"
#include "records/data_versions.h"
#include "support/platform_calls.h"

namespace corvak {

// Exit statuses.
inline constexpr int kExitDone = 0;            // the data is at the current version
inline constexpr int kExitNoConfig = 1;        // corvak.dat cannot be opened or is too short, or
                                               // the installation cannot be entered
inline constexpr int kExitUnknownVersion = 1;  // a stamp that no step starts from
inline constexpr int kExitStepFailed = 2;      // a step failed; its start stamp stays
inline constexpr int kExitRefused = 1;         // it refused before its first change
inline constexpr int kExitLocked = 3;          // another upgrade is running here
inline constexpr int kExitUsage = 64;          // a wrong command line

// Runs the upgrade of the installation whose root is `directory` (the
// current directory when empty) and returns the exit status. A dry run
// (`check`) reports what the upgrade would do and changes nothing. With
// `backup` (a full path), every file the upgrade changes is kept there;
// with `restore`, the backup kept there is put back instead.
int RunUpgrade(const std::string& directory = "", bool check = false, const std::string& backup = "",
               const std::string& restore = "");
// The same, with every file call made through `disk` in place of the real
// file system, and the steps of `chain`: how tests drive whole runs in
// their own process.
int RunUpgradeWith(Platform& disk, const VersionChain& chain, const std::string& directory, bool check,
                   const std::string& backup, const std::string& restore);

}  // namespace corvak
