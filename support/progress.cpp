/*
 * Supplies one shared progress sink that ignores its reports, so a step needs no test for a
 * watcher.
 */
#include "support/progress.h"

namespace corvak {

namespace {

class Unwatched : public Progress {
 public:
  void Begin(uint64_t, const char*) override {}
  void Advance(uint64_t) override {}
  void Phase(const char*) override {}
};

}  // namespace

Progress& NoProgress() {
  static Unwatched unwatched;
  return unwatched;
}

}  // namespace corvak
