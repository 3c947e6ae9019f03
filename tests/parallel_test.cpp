// Work spread over threads: a helper thread that runs out of memory.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>
#include <vector>

#include "support/parallel.h"

namespace corvak::test {
namespace {

// A job that runs out of memory on a helper thread neither ends the program
// nor stops the other jobs: every job runs, and the caller then runs out of
// memory itself, where its own handling takes it.
TEST(Parallel, AJobOutOfMemoryOnAHelperReachesTheCaller) {
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::atomic<int>> runs(64);
  std::atomic<int> failed_on_helper{0};
  bool caught = false;
  try {
    RunInParallel(runs.size(), 4, [&](size_t i) {
      ++runs[i];
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // so that every thread gets jobs
      if (i % 8 == 3 && std::this_thread::get_id() != caller) {
        ++failed_on_helper;
        throw std::bad_alloc();
      }
    });
  } catch (const std::bad_alloc&) {
    caught = true;
  }
  for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
  EXPECT_EQ(caught, failed_on_helper.load() > 0);
  EXPECT_GT(failed_on_helper.load(), 0) << "no job ran on a helper thread";
}

}  // namespace
}  // namespace corvak::test
