#include "driver/verdicts.h"

#include <array>
#include <cstdio>

#include "support/text.h"

namespace corvak {

namespace {

// "1.12 A39" as {1, 12, 39}; false for any other form.
bool ParseStamp(std::string_view stamp, std::array<int, 3>* parts) {
  std::string text(stamp);
  char tail = 0;
  return std::sscanf(text.c_str(), "%d.%d A%d%c", &(*parts)[0], &(*parts)[1], &(*parts)[2], &tail) == 3;
}

const char* kMendAndRunAgain = "Mend the cause above and run the upgrade again.";

}  // namespace

std::string NothingChangedVerdict(std::string_view done) {
  if (done.empty()) return std::string("nothing was changed. ") + kMendAndRunAgain;
  return "the interrupted step to " + Printable(done) + " was completed; nothing else was changed. " + kMendAndRunAgain;
}

std::string StepFailedVerdict(std::string_view stamp, std::string_view to, bool committed) {
  if (committed) {
    return "the step to " + Printable(to) +
           " is committed but not complete: its journal corvak.jnl stays. Mend the cause above and run the upgrade "
           "again to finish it.";
  }
  return "the data files are at version " + Printable(stamp) + ": the step to " + Printable(to) + " failed. " +
         kMendAndRunAgain;
}

std::string CheckVerdict(std::string_view to) {
  if (to.empty()) return "the upgrade would succeed.";
  return "the upgrade would fail at the step to " + Printable(to) + ".";
}

std::string UnknownVersionVerdict(std::string_view stamp, const std::vector<std::string>& upgraded,
                                  std::string_view current) {
  std::string list;
  for (size_t i = 0; i < upgraded.size(); ++i) {
    if (i > 0) list += i + 1 == upgraded.size() ? " and " : ", ";
    list += upgraded[i];
  }
  std::string verdict = "the data files are at version " + Printable(stamp);
  if (IsNewerStamp(stamp, current))
    return verdict + ", newer than this program, which upgrades to " + std::string(current) + ".";
  return verdict + ", which this program does not upgrade; it upgrades " + list + " to " + std::string(current) + ".";
}

std::string LockedVerdict() {
  return "another upgrade is running in this installation; wait for it to end, then run the upgrade again if it "
         "did not finish.";
}

bool IsNewerStamp(std::string_view stamp, std::string_view than) {
  std::array<int, 3> a{}, b{};
  return ParseStamp(stamp, &a) && ParseStamp(than, &b) && a > b;
}

}  // namespace corvak
