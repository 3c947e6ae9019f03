// The progress of a conversion as the operator sees it: "120/500" after
// its label while standard error is a terminal, redrawn at most ten times
// a second; nothing at all otherwise.
#pragma once

#include "support/progress.h"

namespace corvak {

// The one the run's steps tell.
Progress& ConsoleProgress();

}  // namespace corvak
