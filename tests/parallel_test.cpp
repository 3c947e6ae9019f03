// Work spread over threads: a helper thread that runs out of memory, and
// as many threads as the processors the process may run on.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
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
  std::atomic<bool> helper_ran{false};
  bool caught = false;
  try {
    RunInParallel(runs.size(), 4, [&](size_t i) {
      ++runs[i];
      if (std::this_thread::get_id() != caller) {
        if (!helper_ran.exchange(true)) {  // a helper's first job
          ++failed_on_helper;
          throw std::bad_alloc();
        }
        return;
      }
      // The caller waits for a helper to run a job, however slow the
      // machine is to start one (but not for ever).
      for (int wait = 0; wait < 10000 && !helper_ran; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  } catch (const std::bad_alloc&) {
    caught = true;
  }
  for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
  EXPECT_EQ(failed_on_helper.load(), 1) << "no job ran on a helper thread";
  EXPECT_TRUE(caught);
}

// A process confined to a few processors (by taskset, a container's
// cpuset) works on that many threads, however many the machine has.
TEST(Parallel, ThreadsFollowTheProcessorsTheProcessMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &all)) cpus.push_back(cpu);
  for (size_t allowed : {size_t{1}, size_t{2}}) {
    if (cpus.size() < allowed) continue;
    SCOPED_TRACE(allowed);
    cpu_set_t some;
    CPU_ZERO(&some);
    for (size_t i = 0; i < allowed; ++i) CPU_SET(cpus[i], &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof(some), &some), 0);
    EXPECT_EQ(ThreadsFor(1000, 1), allowed);
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof(all), &all), 0);
  EXPECT_EQ(ThreadsFor(1000, 1), std::min<size_t>(cpus.size(), 8));
}

}  // namespace
}  // namespace corvak::test
