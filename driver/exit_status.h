// The program's exit statuses.
#pragma once

namespace corvak {

inline constexpr int kExitDone = 0;            // the data is at the current version
inline constexpr int kExitNoConfig = 1;        // corvak.dat cannot be opened or is too short, or
                                               // the installation cannot be entered
inline constexpr int kExitUnknownVersion = 1;  // a stamp that no step starts from
inline constexpr int kExitStepFailed = 2;      // a step failed; its start stamp stays
inline constexpr int kExitRefused = 1;         // it refused before its first change
inline constexpr int kExitLocked = 3;          // another upgrade is running here
inline constexpr int kExitUsage = 64;          // a wrong command line

}  // namespace corvak
