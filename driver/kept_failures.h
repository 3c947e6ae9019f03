// Failures met where nothing may be told, on whichever thread: a backup's,
// which a save for a conversion's file meets. A run keeps them in the
// order met and tells them before the lines of the conversion, or the
// commit, in which they happened.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "driver/run_report.h"
#include "support/failure.h"

namespace corvak {

class KeptFailures {
 public:
  // Safe on any thread.
  void Keep(const Failure& failure);
  // What Keep takes, as a backup is handed it.
  std::function<void(const Failure&)> Keeper() {
    return [this](const Failure& failure) { Keep(failure); };
  }
  // Tells `report` what was kept, in order, and forgets it.
  void TellTo(RunReport& report);

 private:
  std::mutex mutex_;
  std::vector<Failure> kept_;
};

}  // namespace corvak
