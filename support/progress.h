// How far the conversion in hand has come: so many of all its files or
// records. A conversion tells it what it does; what the operator sees of
// it is the console's business.
#pragma once

#include <cstdint>

namespace corvak {

class Progress {
 public:
  virtual ~Progress() = default;
  // The conversion has `total` files or records to do. On the thread that
  // runs the step.
  virtual void Begin(uint64_t total) = 0;
  // `count` more are done. On any thread.
  virtual void Advance(uint64_t count) = 0;
};

// A Progress that nobody watches.
Progress& NoProgress();

}  // namespace corvak
