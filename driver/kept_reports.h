// Failures met where nothing may print, on whichever thread: a backup's,
// which a save for a conversion's file meets. They are kept in the order
// met and printed by the version chain before the lines of the conversion,
// or the commit, in which they happened.
#pragma once

#include "support/failure.h"

namespace corvak {

// Safe on any thread.
void KeepReport(const Failure& failure);
// Prints what was kept, in order, and forgets it.
void PrintKeptReports();

}  // namespace corvak
