// The chain of version steps, as data: each step's stamps, its
// conversions in order (whose declared files are the step's files), and
// what a failed step leaves.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "convert/conversions.h"

namespace corvak {

struct VersionStep {
  const char* From;
  const char* To;
  std::vector<Conversion> Conversions;  // run in order while each succeeds
  bool KeepStagedOnFailure = false;     // the .new files of a failed step stay on disk
  // Printed after a conversion that failed the step.
  std::vector<const char*> LinesOnFailure;
};

using VersionChain = std::vector<VersionStep>;

// The steps from "1.10 A11" to the current version, one between each two
// versions.
const VersionChain& UpgradeChain();

// The steps of `chain` from the one that starts at `stamp` to the last;
// none when no step starts there.
std::span<const VersionStep> StepsFrom(const VersionChain& chain, std::string_view stamp);

}  // namespace corvak
