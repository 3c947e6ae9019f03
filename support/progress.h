// How far the conversion in hand has come: so many of all its files or
// records. A conversion tells it what it does; what the operator sees of
// it is the console's business.
#pragma once

#include <cstdint>

namespace corvak {

class Progress {
 public:
  virtual ~Progress() = default;
  // The conversion has `total` things to do, named by `unit` in the
  // plural ("records", "scan files"; a text that stays). On the thread
  // that runs the step.
  virtual void Begin(uint64_t total, const char* unit) = 0;
  // `count` more are done. On any thread.
  virtual void Advance(uint64_t count) = 0;
  // The work has come to a part that is not counted, such as a step's
  // commit: `what` ("committing", a text that stays) says which.
  virtual void Phase(const char* what) = 0;
};

// A Progress that nobody watches.
Progress& NoProgress();

}  // namespace corvak
