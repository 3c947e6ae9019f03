// Work spread over a few threads.
#pragma once

#include <cstddef>
#include <functional>

namespace corvak {

// Runs job(0) to job(count - 1), each once, on up to `threads` threads (the
// calling one among them), and returns when all are done. Jobs are taken in
// order of their index as threads become free. A job that runs out of
// memory ends there; once all are done, the calling thread runs out of
// memory too (std::bad_alloc), so that the failure reaches the caller's
// handling on whichever thread it came.
void RunInParallel(size_t count, size_t threads, const std::function<void(size_t)>& job);

// The threads worth using for `count` jobs that mostly keep a processor
// busy and each hold up to `files_each` files open: one for a handful of
// jobs, never more than the processors this process may run on or eight,
// and no more than half of the descriptors (less a few) can serve. The
// other half is left to the rest of the run, the replaced files that are
// let go of in the background among them.
size_t ThreadsFor(size_t count, size_t files_each);

}  // namespace corvak
