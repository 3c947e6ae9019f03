// Only this installation's data: every directory a run writes in must lie
// in this installation, or in none.
#pragma once

#include <string>
#include <vector>

#include "driver/run_plan.h"

namespace corvak {

// The directories of `plan`, and the data directory, as they lie.
struct Placement {
  // Empty when every directory lies in this installation or in none;
  // otherwise the line that refuses the run: the nearest of a directory
  // and its parents that holds a corvak.dat is another installation's root
  // (a copy of an installation whose stored paths still name the
  // original's).
  std::string Refusal;
  // The directories that lie outside this installation's root, as full
  // paths, each once.
  std::vector<std::string> Outside;
};

Placement PlaceDirectories(Platform& files, const Plan& plan);

}  // namespace corvak
