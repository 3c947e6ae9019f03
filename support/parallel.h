// Work spread over a few threads.
#pragma once

#include <cstddef>
#include <functional>

namespace corvak {

// Runs job(0) to job(count - 1), each once, on up to `threads` threads (the
// calling one among them), and returns when all are done. Jobs are taken in
// order of their index as threads become free.
void RunInParallel(size_t count, size_t threads, const std::function<void(size_t)>& job);

// The threads worth using for `count` jobs that mostly keep a processor
// busy: one for a handful of jobs, never more than the processors or eight.
size_t ProcessorThreadsFor(size_t count);

}  // namespace corvak
