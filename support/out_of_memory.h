// Running out of memory fails the step in hand, not the program. The code
// is written without exceptions, but an allocation that fails throws
// std::bad_alloc; each worker thread, each conversion and the run as a
// whole run their work through RanOutOfMemory, the one place that catches
// it, and report the failure as any other. RunInParallel hands a worker's
// on to the thread that waits for it.
#pragma once

#include <new>

#include "support/record_file.h"

namespace corvak {

// Runs `work()`; true when it ran out of memory. Whatever it allocated has
// then been let go of, and any error code it left pending is dropped.
template <typename Work>
bool RanOutOfMemory(Work&& work) {
  try {
    work();
    return false;
  } catch (const std::bad_alloc&) {
    DiscardIoResult();
    return true;
  }
}

}  // namespace corvak
