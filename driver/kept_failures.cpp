/*
 * Collects failures under a lock and takes them out in one swap, so that telling them, lock
 * released, holds up no Keep.
 */
#include "driver/kept_failures.h"

#include <utility>

namespace corvak {

void KeptFailures::Keep(const Failure& failure) {
  std::lock_guard<std::mutex> lock(mutex_);
  kept_.push_back(failure);
}

void KeptFailures::TellTo(RunReport& report) {
  std::vector<Failure> kept;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    kept = std::exchange(kept_, {});
  }
  for (const Failure& failure : kept) report.Failed(failure);
}

}  // namespace corvak
