// The commit of a version step.
//
// A step's conversions write their new files in full under staging names
// and stage them here; nothing is put in place until the step commits:
//   1. the file systems that hold the staged files are flushed;
//   2. no destination may be a directory;
//   3. the journal (renames and new stamp) is written under a temporary
//      name, flushed, and renamed to its final name: the commit point;
//   4. the staged files are renamed over their destinations, flushed;
//   5. the stamp is written into corvak.dat and flushed;
//   6. the journal is removed.
// A run that finds a journal at its start finishes steps 4 to 6 first.
//
// What holds, and what a recovery may therefore assume:
//   R1. A file is staged only once it is written in full and closed; its
//       length and CRC-64 are what the journal records, and its identity
//       (device, inode, size, change time) is noted when it is staged. A
//       staged file that is not that file at commit fails the step.
//   R2. Every staged file's data is on disk before the journal is: the
//       file systems are flushed (1) before the journal is written (3).
//   R3. A journal under its final name is whole and on disk: it is
//       flushed under its temporary name before the rename that names it.
//   R4. Before the commit point nothing the journal names has changed;
//       a failure then removes the staged files, and the installation is
//       as it was (but for a file put in place at once, which gives the
//       same result when run again: corvak.dat's own conversion).
//   R5. From the commit point on, every rename is made, by this run or
//       the next; nothing the commit needs after it may run out: its
//       descriptors are counted before the journal is written, and
//       holding a replaced file open is optional.
//   R6. The stamp is written only after every rename and the flush of
//       their file systems, and the journal is removed only after the
//       stamp is on disk. A journal whose stamp is written is only
//       finished; one whose files do not hold what it records is never
//       obeyed.
//   R7. For each rename of an admitted journal, the staged file or the
//       destination holds what the journal records.
// Step keeps its phase and checks it at each call: files are staged only
// before the commit begins, and a step commits once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commit/journal.h"
#include "commit/staging_name.h"
#include "commit/watched_files.h"
#include "support/failure.h"
#include "support/file_content.h"
#include "support/platform_calls.h"
#include "support/progress.h"

namespace corvak {

// What a commit point commits to: every file of `Names` replaced or made,
// the stamp becoming `Stamp`, by the journal of `JournalBytes` bytes with
// the CRC-64 `JournalCrc`.
struct CommitPoint {
  const std::vector<std::string>& Names;
  std::string Stamp;
  uint64_t JournalBytes = 0, JournalCrc = 0;
};

// Told of a step's commit point before its journal is written: a backup
// saves there what the step will replace. False fails the step with
// nothing changed; the saver has reported why.
class CommitPointSaver {
 public:
  virtual bool BeforeReplacing(const CommitPoint& commit) = 0;

 protected:
  ~CommitPointSaver() = default;
};

// A file that a committed step put in place, or removed. `Held` when a
// regular file stood there and was held across the rename; a file that
// could not be held may have been there too.
struct StepChange {
  enum class Kind { kReplaced, kCreated, kRemoved };
  std::string Target;
  bool Held = true;
  Kind What = Kind::kReplaced;
};

class Step {
 public:
  // A step whose files are made through `platform`. One that keeps its
  // staged files when it fails (the five .new files of the 1.12 A37 step
  // stay beside the old ones) when `keep_staged_on_failure` is set.
  explicit Step(Platform& platform, bool keep_staged_on_failure = false);
  ~Step();
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

  // Notes a file this step created, so that its file system is flushed at
  // commit. Call it right after the create, before writing, on the thread
  // that runs the step.
  void Track(const std::string& path);
  // The calls every file of the step is made through.
  Platform& Calls() const { return platform_; }
  // What the step's conversions tell how far they have come.
  Progress& Meter() const { return *progress_; }
  // The backup directory of the run, for the journal to name: a run that
  // finishes the step without it can then say how to go on with it.
  void KeepBackupIn(const std::string& directory) { backup_directory_ = directory; }
  // What saves the files the step replaces, before its commit point.
  void SaveBeforeCommitWith(CommitPointSaver& saver) { saver_ = &saver; }
  // Called once the journal is on disk, before its first rename: from
  // there on the journal names what the step staged.
  void OnceJournaled(std::function<void()> then) { once_journaled_ = std::move(then); }
  void WatchWith(Progress& progress) { progress_ = &progress; }
  // What the files the step puts its own over, and removes, were when the
  // run looked at them: one that another program changed since fails the
  // commit before its journal, and keeps what was written there. A run
  // with a backup, whose links change a file's change time, compares all
  // but that.
  void CheckUnchangedWith(WatchedFiles& watched) { watched_ = &watched; }
  // The file the run's plan found at a conversion's name of it, links
  // followed, or null where the plan has no answer: a conversion takes the
  // file the run looked at.
  using PlannedTargetOf = std::function<const std::string*(const std::string& name)>;
  void KnowPlannedFiles(PlannedTargetOf target_of) { planned_target_of_ = std::move(target_of); }
  // The file that `name` names: the one the plan found there, or else as
  // ReplacedFileNamed finds it now.
  ReplacedFile FileNamed(const std::string& name) const;
  // The file last noted: the one in hand should the step fail unforeseen.
  const std::string& InHand() const { return in_hand_; }
  // `staged`, written in full and closed, takes the place of `target` at
  // commit; `content` is what was written to it, for the journal. The step
  // notes what the file is (device, inode, size, change time); one that is
  // missing or changed by then fails the commit.
  void Stage(const std::string& staged, const std::string& target, const FileContent& content);
  // `fd`, the conversion's descriptor of the file at `target` that it
  // read: the commit holds the file past its rename by it (see
  // FinishJournal) instead of opening it again, and the step closes it.
  void HoldReplaced(const std::string& target, int fd);

  // Renames the flushed file `staged` over `target` at once and flushes
  // the directory, for conversions that give the same result when run
  // again. The failure of the rename or the flush, when one failed.
  platform::CallResult PutInPlaceNow(const std::string& staged, const std::string& target);

  // Commits the step and writes `stamp`. On failure it returns false, and
  // WhyFailed() tells which file failed ("UNABLE TO WRITE <NAME>") and why. A restore's step
  // passes `restore_removals`, the files it removes: its journal is a
  // restore's, and the stamp comes back with corvak.dat's staged copy,
  // put in place last.
  bool Commit(std::string_view stamp, const std::vector<JournalRemoval>* restore_removals = nullptr);
  // Removes every staged file, unless the step keeps them.
  void Abandon();

  // Where the step is: staging until Commit; then flushed, journaled and
  // done in that order, or abandoned by a failure before the commit point.
  enum class Phase { kStaging, kFlushed, kJournaled, kDone, kAbandoned };
  Phase CurrentPhase() const { return phase_; }

  // What the step put in place, in order: the files put in place at once,
  // then those of the commit.
  const std::vector<StepChange>& Changes() const { return changes_; }
  // Why Commit failed.
  const Failure& WhyFailed() const { return failure_; }
  // After a commit that succeeded: why its journal is still there, when it
  // could not be removed (the next run removes it).
  const FailureCause& JournalLeftBehind() const { return journal_left_behind_; }

 private:
  Platform& platform_;
  Progress* progress_ = &NoProgress();
  CommitPointSaver* saver_ = nullptr;
  std::function<void()> once_journaled_;
  WatchedFiles* watched_ = nullptr;
  PlannedTargetOf planned_target_of_;
  bool keep_staged_on_failure_;
  std::vector<JournalRename> renames_;                        // in the order staged
  std::set<std::pair<std::string, std::string>> staged_;      // the same, to look up
  std::map<std::string, platform::FileIdentity> identities_;  // staged name -> what it was
  std::map<std::string, std::string> unidentified_;           // staged name -> why it could not be told
  std::map<std::string, int> held_;                           // target -> its conversion's descriptor

  std::map<uint64_t, int> file_systems_;  // file system id -> open directory
  std::set<std::string> tracked_directories_;
  std::string in_hand_;
  std::string backup_directory_;  // empty for a run without a backup
  std::string untracked_;         // a directory whose file system could not be held for the flush
  std::vector<StepChange> changes_;
  Failure failure_;
  FailureCause journal_left_behind_;
  Phase phase_ = Phase::kStaging;

  // Keeps `failure` as why the commit failed, abandons the step, and
  // returns false.
  bool Fail(Failure failure);
  // Whether each of `names` is as the run saw it; the commit fails when one
  // is not.
  // `looks`, when given, holds a look just made at each of the first
  // names.
  bool Unchanged(const std::vector<std::string>& names, const std::vector<WatchedFiles::Look>* looks = nullptr);
  // Ends the program, as a fault of its own, when the step is not at `phase`.
  void Expect(Phase phase, const char* call) const;
};

enum class Recovery {
  kNothingToDo,      // no journal
  kFinished,         // an interrupted step is now complete
  kRestoreFinished,  // an interrupted restore is now complete
  kFailed,           // it could not be finished (see `*failure`)
  kUntrusted,        // the journal is damaged or not this program's: nothing was changed (see `*failure`)
  kRefused,          // `admit` refused its files: nothing was changed
};

// What the driver makes of an interrupted step's journal: one whose every
// rename this installation's plan for its step gives, and whose files the
// run may change, is admitted.
enum class Admission { kAdmitted, kRefused, kNotThisInstallations };

// Finishes a step that an earlier run committed but did not complete. A
// journal is obeyed only when this program could have written it, for a
// step that ends at one of `stamps` and renames at most `most_renames()`
// files, when `admit` admits what it would put in place, and when each of
// its staged files, or the file it has already replaced, holds what the
// journal says. The stamp of a finished step goes to `*finished`, and a
// failure to `*failure`; a finished step whose journal could not be
// removed gives why in `failure->Cause`.
Recovery FinishInterruptedStep(Platform& platform, const std::vector<std::string>& stamps,
                               const std::function<size_t()>& most_renames,
                               const std::function<Admission(const Journal&)>& admit, std::string* finished,
                               Failure* failure);

}  // namespace corvak
