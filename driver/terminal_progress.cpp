/*
 * Draws a conversion's count on the console, at a limited rate and from several threads at once.
 * Begin resets the shared atomics, and Advance adds to them and draws when enough time has passed.
 */
#include "driver/terminal_progress.h"

#include <atomic>
#include <cstdio>

#include "support/console.h"
#include "support/platform.h"

namespace corvak {

namespace {

constexpr double kSecondsBetweenDraws = 0.1;

class TerminalProgress : public Progress {
 public:
  void Begin(uint64_t total) override {
    total_ = total;
    done_ = 0;
    last_draw_ = 0;
  }

  void Advance(uint64_t count) override {
    // The sum includes this thread's own addition, so no second read is needed.
    const uint64_t done = done_ += count;
    const double now = platform::MonotonicSeconds();
    double last = last_draw_.load();
    // One thread draws; the others go on with their work.
    if (now - last < kSecondsBetweenDraws || !last_draw_.compare_exchange_strong(last, now)) return;
    // Two 64-bit numbers of 20 digits, the slash and the terminator take 42 bytes.
    char text[48];
    std::snprintf(text, sizeof(text), "%llu/%llu", static_cast<unsigned long long>(done),
                  static_cast<unsigned long long>(total_.load()));
    DrawProgress(text);
  }

 private:
  std::atomic<uint64_t> total_{0};
  std::atomic<uint64_t> done_{0};
  std::atomic<double> last_draw_{0};
};

}  // namespace

Progress& ConsoleProgress() {
  static TerminalProgress drawn;
  // Standard error is examined at the first call only, and the choice holds for the rest of the
  // process.
  static Progress& progress = platform::StderrTerminalColumns() > 0 ? static_cast<Progress&>(drawn) : NoProgress();
  return progress;
}

}  // namespace corvak
