// The conversions of the version steps, in the order the steps call them.
#pragma once

#include "commit/step_commit.h"

namespace corvak {

// "1.10 A11" step. Each returns false only when a read or write failed.
bool UpgradeLastReads(Step& step);
bool UpgradeGroups(Step& step);
bool BuildFileIndexes(Step& step);

// "1.12 A3" step.
enum class ThemeOutcome { kConverted, kFailed, kCannotOpen };
ThemeOutcome UpgradeTheme(Step& step);

// "1.12 A19" step.
bool UpgradeScanSettings(Step& step);

// "1.12 A37" step. UpgradeConfig puts corvak.dat in place at once (running
// it twice changes nothing); the others stage their .new files.
bool UpgradeConfig(Step& step);
bool UpgradeUsers(Step& step);
bool UpgradeFileBases(Step& step);
bool UpgradeMsgBases(Step& step);
bool UpgradeServers(Step& step);
bool UpgradeEvents(Step& step);

}  // namespace corvak
