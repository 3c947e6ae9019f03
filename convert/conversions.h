// The conversions of the version steps, in the order the steps call them.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commit/step_commit.h"
#include "records/file_base_records.h"
#include "records/msg_base_records.h"
#include "support/failure.h"

namespace corvak {

// What a conversion leaves for the one place that prints it (the version
// chain), which shows its label before the work: the bases it passed over,
// each a console line with its cause for standard error, then the text
// that completes the label's line, or none when the step's own lines do,
// and the cause of the failure that fails the step.
struct Converted {
  bool Ok = true;            // false: the step fails
  bool EndsProgram = false;  // no later step runs either
  std::vector<FailureCause> Warnings;  // for standard error alone
  std::vector<Failure> Notices;
  std::optional<std::string> Line;
  FailureCause Cause;
};

inline Converted Succeeded(std::string line) { return Converted{true, false, {}, {}, std::move(line), {}}; }
// A failure whose console line completes the label's line.
inline Converted Failed(Failure failure) {
  std::optional<std::string> line;
  if (!failure.Line.empty()) line = std::move(failure.Line);
  return Converted{false, false, {}, {}, std::move(line), std::move(failure.Cause)};
}
// `converted`, the bases' notices in hand, ending in `done` or in
// `failure` when it failed.
inline Converted Finished(Converted converted, Failure failure, const char* done = "DONE") {
  converted.Ok = !failure.Failed();
  converted.Line = converted.Ok ? std::string(done) : std::move(failure.Line);
  converted.Cause = std::move(failure.Cause);
  return converted;
}
// A failure whose console lines are the step's own (or `line`).
inline Converted FailedWith(std::optional<std::string> line, FailureCause cause) {
  return Converted{false, false, {}, {}, std::move(line), std::move(cause)};
}

// The files a conversion replaces or creates, declared once: the run's
// plan is formed from them (and with it the rights and placement checks,
// a journal's admission and the backup's names), and the conversion names
// the files it writes by them. corvak.dat, which every step's commit
// stamps, is in every plan.
struct ConversionFiles {
  // Files of the data directory, by name; null past the last.
  std::array<const char*, 2> DataFiles{};
  // The file it writes for each message base and for each file base of
  // the base lists in their old layout; null for none.
  std::string (*OfMsgBase)(const TMsgBaseRecordOld& base) = nullptr;
  std::string (*OfFileBase)(const TFileBaseRecordOld& base) = nullptr;
  // A name it writes through, beside the staging names, in the directory
  // of a file it converts; null for none.
  const char* WorkName = nullptr;
};

// A conversion: the label printed before it runs, the work, which writes
// the files `Files` declares and is handed them, and the declaration.
struct Conversion {
  const char* Label;
  Converted (*Run)(Step& step, const ConversionFiles& files);
  ConversionFiles Files;
};

// "1.10 A11" step. Each fails only when a read or write failed.
extern const Conversion UpgradeLastReads;
extern const Conversion UpgradeGroups;
extern const Conversion BuildFileIndexes;

// "1.12 A3" step. A theme file that cannot be opened ends the run.
extern const Conversion UpgradeTheme;

// "1.12 A19" step.
extern const Conversion UpgradeScanSettings;

// "1.12 A37" step. UpgradeConfig puts corvak.dat in place at once (running
// it twice changes nothing); the others stage their .new files, and a
// missing old file lets the step go on.
extern const Conversion UpgradeConfig;
extern const Conversion UpgradeUsers;
extern const Conversion UpgradeFileBases;
extern const Conversion UpgradeMsgBases;
extern const Conversion UpgradeServers;
extern const Conversion UpgradeEvents;

}  // namespace corvak
