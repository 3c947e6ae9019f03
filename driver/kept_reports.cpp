/*
 * Queues failures from any thread under one mutex until a caller that may print drains them.
 */
#include "driver/kept_reports.h"

#include <mutex>
#include <utility>
#include <vector>

#include "support/console.h"

namespace corvak {

namespace {

std::mutex& KeptMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<Failure>& Kept() {
  static std::vector<Failure> kept;
  return kept;
}

}  // namespace

void KeepReport(const Failure& failure) {
  std::lock_guard<std::mutex> lock(KeptMutex());
  Kept().push_back(failure);
}

void PrintKeptReports() {
  std::vector<Failure> kept;
  {
    std::lock_guard<std::mutex> lock(KeptMutex());
    // Emptied under the lock but printed after it, so a thread keeping a report never waits for
    // the console.
    kept = std::exchange(Kept(), {});
  }
  for (const Failure& failure : kept) Report(failure);
}

}  // namespace corvak
