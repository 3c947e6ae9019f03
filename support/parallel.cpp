#include "support/parallel.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "support/out_of_memory.h"
#include "support/platform.h"

namespace corvak {

void RunInParallel(size_t count, size_t threads, const std::function<void(size_t)>& job) {
  std::atomic<size_t> next{0};
  std::atomic<bool> out_of_memory{false};
  auto work = [&] {
    for (size_t i = next++; i < count; i = next++)
      if (RanOutOfMemory([&] { job(i); })) out_of_memory = true;
  };
  std::vector<std::thread> helpers;
  try {
    for (size_t t = 1; t < threads && t < count; ++t) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: the ones started, this one among them, do it all.
  } catch (const std::bad_alloc&) {
    // The same when memory for another thread runs out.
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  if (out_of_memory) throw std::bad_alloc();
}

size_t ThreadsFor(size_t count, size_t files_each) {
  constexpr size_t kJobsPerThread = 4;
  constexpr size_t kMostThreads = 8;
  constexpr size_t kKeptForTheRun = 16;
  size_t processors = platform::UsableProcessors();
  size_t half = platform::OpenFileLimit() / 2;
  size_t for_descriptors = half > kKeptForTheRun + files_each ? (half - kKeptForTheRun) / files_each : 1;
  return std::max<size_t>(1, std::min({count / kJobsPerThread, processors, kMostThreads, for_descriptors}));
}

}  // namespace corvak
