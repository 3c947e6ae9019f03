#include "commit/step_commit.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "commit/config_prefix.h"
#include "commit/journal.h"
#include "support/crc64.h"
#include "support/failure.h"
#include "support/platform.h"
#include "support/platform_calls.h"
#include "support/replaced_files.h"
#include "support/text.h"

namespace corvak {

namespace {

enum class JournalState { kNotWritten, kUnflushed, kCommitted };

// Writes the journal under a temporary name, flushes it and gives it its
// final name: from that rename on, the step is committed.
JournalState WriteJournal(Platform& platform, const std::string& bytes, Failure* failure) {
  platform::CallResult written = WriteNewFile(platform, kJournalTempName, bytes);
  if (written.Ok()) written = platform.Rename(kJournalTempName, kJournalName);
  if (!written.Ok()) {
    *failure = UnableToWrite(platform, kJournalName, written.Reason());
    platform.Unlink(kJournalTempName);
    return JournalState::kNotWritten;
  }
  if (const platform::CallResult flushed = platform.FlushDirectory("."); !flushed.Ok()) {
    // Committed, but not known to be on disk: the next run finishes it.
    *failure = UnableToWrite(platform, kJournalName, flushed.Reason());
    return JournalState::kUnflushed;
  }
  return JournalState::kCommitted;
}

// The most descriptors any call of the commit holds at once, from the
// journal's flush to the journal's removal, when it holds no replaced file:
// a rename walks to two directories (two open at a time on the way, one
// kept), and the stamp's new copy of corvak.dat is open beside the walk to
// its directory; and one to spare. A step that has fewer free fails before
// its journal, with nothing changed.
constexpr size_t kDescriptorsToCommit = 4;

// What the commit of a step knows of the files its renames replace: the
// descriptors its conversions read them by, which hold them past the
// rename, and for each rename whether its last look found nothing at the
// name, where there is nothing to hold.
struct KnownTargets {
  std::map<std::string, int>* Held = nullptr;
  const std::vector<bool>* Missing = nullptr;
};

// Steps 4 to 6 of the commit; also what a later run does with a journal,
// where `done[i]` tells that rename i was made before the interruption.
// Each rename made goes to `*changes`, when given. A journal that cannot be
// removed at the end leaves the step complete, with why in `*left_behind`.
bool FinishJournal(Platform& platform, const Journal& journal, const std::vector<bool>& done,
                   std::vector<StepChange>* changes, Failure* failure, FailureCause* left_behind,
                   const KnownTargets& known = {}) {
  std::set<std::string> directories;
  // Each replaced file is held open across its rename and let go of
  // afterwards, in the background, while the run goes on (see
  // CloseInBackground); a file that cannot be held is freed by its rename,
  // as it would be anyway. At most two batches of a quarter of the open
  // files' limit are held at once; the last is let go of once the stamp
  // and the journal's removal are flushed. Holding is optional: it takes
  // only the descriptors the rest of the commit does not need, and none
  // when there are no more.
  const size_t free = platform::FreeDescriptors();
  const size_t spare = free > kDescriptorsToCommit ? free - kDescriptorsToCommit : 0;
  const size_t held_at_once = std::min<size_t>({platform::OpenFileLimit() / 4, spare / 2, 1024});
  std::vector<int> replaced;
  bool renamed_all = true;
  // A restore puts corvak.dat, and with it the stamp, back last.
  const JournalRename* config_back = nullptr;
  for (size_t i = 0; i < journal.Renames.size(); ++i) {
    const std::string& to = journal.Renames[i].To;
    directories.insert(DirectoryOf(to));
    if (done[i]) continue;
    if (journal.Restore && to == ConfigFilePath()) {
      config_back = &journal.Renames[i];
      continue;
    }
    // A file its conversion read is held by the descriptor it read it by.
    int held = -1;
    if (known.Held != nullptr) {
      if (auto found = known.Held->find(to); found != known.Held->end()) {
        held = found->second;
        known.Held->erase(found);
      }
    }
    const bool missing = held < 0 && known.Missing != nullptr && (*known.Missing)[i];
    const platform::CallResult hold =
        held < 0 && !missing && held_at_once > 0 ? platform.HoldEntry(to, &held) : platform::CallResult{};
    if (held >= 0) replaced.push_back(held);
    if (changes != nullptr) {
      // A name the commit's look or the hold found nothing at is a new
      // file; one that was not tried is asked about.
      const bool replaces =
          !missing && (held >= 0 || (held_at_once > 0 ? !hold.IsMissingName() : platform.HasEntry(to)));
      changes->push_back({to, held >= 0, replaces ? StepChange::Kind::kReplaced : StepChange::Kind::kCreated});
    }
    if (const platform::CallResult renamed = platform.Rename(journal.Renames[i].From, to); !renamed.Ok()) {
      *failure = UnableToWrite(platform, to, renamed.Reason());
      renamed_all = false;
      break;
    }
    if (replaced.size() == held_at_once) {
      CloseInBackground(platform, std::move(replaced));
      replaced.clear();
    }
  }
  DeferClosing(platform, std::move(replaced));
  // Let go of in the background once the stamp and the journal's removal
  // are flushed, or once the commit fails.
  struct CloseDeferredAtEnd {
    ~CloseDeferredAtEnd() { CloseDeferredInBackground(); }
  } close_deferred_at_end;
  if (!renamed_all) return false;
  // A restore's removals: each done once its name is gone (a name that
  // could not be looked at is not taken for one that is gone).
  for (const JournalRemoval& removal : journal.Removals) {
    directories.insert(DirectoryOf(removal.Name));
    const platform::CallResult removed = platform.Unlink(removal.Name);
    if (!removed.Ok() && !removed.IsNothingThere()) {
      *failure = UnableToWrite(platform, removal.Name, removed.Reason());
      return false;
    }
  }
  std::set<uint64_t> flushed;
  for (const std::string& directory : directories) {
    if (!flushed.insert(platform.FileSystemId(directory)).second) continue;
    if (const platform::CallResult flushed = platform.FlushFileSystemOf(directory); !flushed.Ok()) {
      *failure = UnableToWrite(platform, directory, flushed.Reason());
      return false;
    }
  }
  if (journal.Restore) {
    if (config_back != nullptr) {
      platform::CallResult back = platform.Rename(config_back->From, config_back->To);
      if (back.Ok()) back = platform.FlushDirectory(DirectoryOf(config_back->To));
      if (!back.Ok()) {
        *failure = ConfigFileFailure(platform, UnableToWrite, back.Reason());
        return false;
      }
    }
    if (config_back != nullptr && changes != nullptr) changes->push_back({config_back->To, false});
    ConfigPrefix.DataVersion.Assign(journal.Stamp);
  } else if (!SetDataVersion(platform, journal.Stamp, failure)) {
    return false;
  }
  // The step is complete once the stamp is on disk. Should the removal of
  // the journal not reach the disk, a later run finds the journal again and
  // only writes the same stamp once more; the next step's flush of its file
  // system makes the removal durable before that step can commit.
  if (const platform::CallResult removed = platform.Unlink(kJournalName); !removed.Ok())
    *left_behind = CauseAt(platform, kJournalName,
                           std::string(journal.Restore ? "the restore" : "the step") +
                               " is complete, but its journal could not be removed (" + removed.Reason() +
                               "); the next run removes it");
  platform.FlushDirectory(".");
  return true;
}

}  // namespace

Step::Step(Platform& platform, bool keep_staged_on_failure)
    : platform_(platform), keep_staged_on_failure_(keep_staged_on_failure) {}

Step::~Step() {
  for (const auto& [id, fd] : file_systems_) platform_.Close(fd);
  for (const auto& [target, fd] : held_) platform_.Close(fd);
}

ReplacedFile Step::FileNamed(const std::string& name) const {
  if (planned_target_of_)
    if (const std::string* target = planned_target_of_(name); target != nullptr)
      return {*target, StagingName(*target), {}};
  return ReplacedFileNamed(platform_, name);
}

void Step::HoldReplaced(const std::string& target, int fd) {
  if (fd < 0) return;
  if (phase_ != Phase::kStaging || !held_.emplace(target, fd).second) platform_.Close(fd);
}

void Step::Expect(Phase phase, const char* call) const {
  if (phase_ != phase) platform::Abort(std::string("step: ") + call + " out of order");
}

void Step::Track(const std::string& path) {
  Expect(Phase::kStaging, "a file tracked after the commit began");
  in_hand_ = path;
  std::string directory = DirectoryOf(path);
  if (!tracked_directories_.insert(directory).second) return;
  uint64_t id = platform_.FileSystemId(directory);
  if (file_systems_.count(id) != 0) return;
  // Held open from before the writes, so that the flush at commit reports
  // any write-back failure that happens in between. A directory that does
  // not exist holds no staged file; one that cannot be held for want of
  // descriptors fails the commit.
  int fd = -1;
  const platform::CallResult opened = platform_.OpenDirectory(directory, &fd);
  if (opened.Ok()) file_systems_[id] = fd;
  if (platform::IsOutOfResources(opened.Code) && untracked_.empty()) untracked_ = directory;
}

void Step::Stage(const std::string& staged, const std::string& target, const FileContent& content) {
  Expect(Phase::kStaging, "a file staged after the commit began");
  Track(staged);
  if (!staged_.insert({staged, target}).second) return;
  renames_.push_back({staged, target, content});
  platform::FileIdentity identity;
  if (const platform::CallResult known = platform_.IdentityOf(staged, &identity); known.Ok()) {
    identities_[staged] = identity;
  } else {
    unidentified_[staged] = known.Reason();
  }
}

bool Step::Commit(std::string_view stamp, const std::vector<JournalRemoval>* restore_removals) {
  Expect(Phase::kStaging, "a second commit");
  if (!untracked_.empty()) {
    return Fail(UnableToWrite(platform_, untracked_, "too many open files to flush it"));
  }
  for (const auto& [id, fd] : file_systems_) {
    if (const platform::CallResult flushed = platform_.FlushFileSystem(fd); !flushed.Ok()) {
      return Fail(UnableToWrite(platform_, renames_.empty() ? std::string(kJournalName) : renames_.front().From,
                                flushed.Reason()));
    }
  }
  phase_ = Phase::kFlushed;
  // Each staged file must still be the one the conversion wrote: a file
  // removed or changed since is never put in place.
  for (const JournalRename& rename : renames_) {
    platform::FileIdentity now;
    auto known = identities_.find(rename.From);
    if (known == identities_.end()) {
      return Fail(UnableToWrite(platform_, rename.From, unidentified_[rename.From]));
    }
    if (const platform::CallResult looked = platform_.IdentityOf(rename.From, &now); !looked.Ok()) {
      return Fail(UnableToWrite(platform_, rename.From, looked.Reason()));
    }
    if (!(now == known->second) || static_cast<uint64_t>(now.Size) != rename.Content.Bytes) {
      return Fail(UnableToWrite(platform_, rename.From, "changed since it was staged"));
    }
  }
  // Once the journal is written, its renames must all be made: none may be
  // over a directory, or barred by an immutable or append-only file or
  // directory, the stamp's over corvak.dat included. The same look tells
  // whether another program changed the file since the run first looked.
  std::set<std::string> directories;
  std::vector<WatchedFiles::Look> looks;
  looks.reserve(renames_.size() + 1);
  auto barred = [&](const std::string& to, std::string* why) {
    WatchedFiles::Look& look = looks.emplace_back();
    switch (platform_.CheckRenameTarget(to, &look.Identity, &look.Result)) {
      case platform::RenameTarget::kFree: break;
      case platform::RenameTarget::kDirectory: *why = "a directory in the way"; return true;
      case platform::RenameTarget::kBarred: *why = "an immutable or append-only file"; return true;
    }
    if (directories.insert(DirectoryOf(to)).second && platform_.DirectoryIsBarred(DirectoryOf(to))) {
      *why = "in an immutable or append-only directory";
      return true;
    }
    return false;
  };
  std::string why;
  std::vector<bool> missing;
  missing.reserve(renames_.size());
  for (const JournalRename& rename : renames_) {
    if (barred(rename.To, &why)) {
      return Fail(UnableToWrite(platform_, rename.To, why));
    }
    missing.push_back(looks.back().Result.IsMissingName());
  }
  if (barred(ConfigFilePath(), &why)) {
    return Fail(ConfigFileFailure(platform_, UnableToWrite, why));
  }
  // Everything the journal commits to changing, corvak.dat with the stamp
  // included, is handed over first, for a backup to save.
  std::vector<std::string> replacing;
  for (const JournalRename& rename : renames_) replacing.push_back(rename.To);
  replacing.push_back(ConfigFilePath());
  std::vector<std::string> watched = replacing;
  if (restore_removals != nullptr)
    for (const JournalRemoval& removal : *restore_removals) watched.push_back(removal.Name);
  if (!Unchanged(watched, &looks)) return false;
  Journal journal{renames_, std::string(stamp)};
  journal.BackupDirectory = backup_directory_;
  if (restore_removals != nullptr) {
    journal.Restore = true;
    journal.Removals = *restore_removals;
  }
  const std::string journal_bytes = EncodeJournal(journal);
  if (journal_bytes.empty()) {  // a name too long for a later run to trust
    return Fail(UnableToWrite(platform_, kJournalName, "a file name too long for the journal"));
  }
  // The backup records which journal it covers, so that a restore can go
  // back from this very journal should it be found damaged.
  if (saver_ != nullptr &&
      !saver_->BeforeReplacing({replacing, std::string(stamp), journal_bytes.size(), StringCrc64(journal_bytes)})) {
    // the backup reports its failure
    Abandon();
    return false;
  }
  // Once more after the saves, which take a while, right before the
  // journal.
  if (saver_ != nullptr && !Unchanged(watched)) return false;
  // Once the journal is written, running out of descriptors would leave
  // the step committed but not complete.
  if (platform::FreeDescriptors() < kDescriptorsToCommit) {
    return Fail(UnableToWrite(platform_, kJournalName, "too few free file descriptors to finish the step"));
  }
  JournalState state = WriteJournal(platform_, journal_bytes, &failure_);
  if (state == JournalState::kNotWritten) {
    Abandon();
    return false;
  }
  renames_.clear();  // from here on they belong to the journal
  staged_.clear();
  phase_ = Phase::kJournaled;
  if (watched_ != nullptr)
    for (const std::string& name : watched) watched_->Forget(name);  // the step's own from here on
  if (state == JournalState::kCommitted && once_journaled_) once_journaled_();
  if (state != JournalState::kCommitted || !FinishJournal(platform_, journal, std::vector<bool>(journal.Renames.size()),
                                                          &changes_, &failure_, &journal_left_behind_, {&held_, &missing}))
    return false;
  phase_ = Phase::kDone;
  for (const JournalRemoval& removal : journal.Removals)
    changes_.push_back({removal.Name, false, StepChange::Kind::kRemoved});
  return true;
}

bool Step::Unchanged(const std::vector<std::string>& names, const std::vector<WatchedFiles::Look>* looks) {
  if (watched_ == nullptr) return true;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    const WatchedFiles::Look* looked = looks != nullptr && i < looks->size() ? &(*looks)[i] : nullptr;
    if (std::optional<std::string> why = watched_->WhyChanged(platform_, name, saver_ == nullptr, looked))
      return name == ConfigFilePath() ? Fail(ConfigFileFailure(platform_, UnableToWrite, *why))
                                      : Fail(UnableToWrite(platform_, name, *why));
  }
  return true;
}

bool Step::Fail(Failure failure) {
  failure_ = std::move(failure);
  Abandon();
  return false;
}

void Step::Abandon() {
  // From the commit point on, the staged files are the journal's.
  if (phase_ == Phase::kJournaled || phase_ == Phase::kDone) return;
  phase_ = Phase::kAbandoned;
  if (keep_staged_on_failure_) return;
  for (const JournalRename& rename : renames_) platform_.Unlink(rename.From);
  renames_.clear();
  staged_.clear();
}

platform::CallResult Step::PutInPlaceNow(const std::string& staged, const std::string& target) {
  Expect(Phase::kStaging, "a file put in place after the commit began");
  changes_.push_back({target, true, StepChange::Kind::kReplaced});
  const platform::CallResult renamed = platform_.Rename(staged, target);
  if (!renamed.Ok()) return renamed;
  if (watched_ != nullptr) watched_->LookAgain(platform_, target);  // the run's own now
  return platform_.FlushDirectory(DirectoryOf(target));
}

namespace {

enum class Verdict { kHolds, kDamaged, kUnreadable };

// Which renames of an interrupted step's journal were made: a staged file
// that still holds what the journal says is still to be renamed, and a
// rename counts as made only when its destination holds it. Anything else
// is not the step the journal records.
Verdict CheckJournalFiles(Platform& platform, const Journal& journal, std::vector<bool>* done, Failure* failure) {
  done->assign(journal.Renames.size(), false);
  // Once the stamp is written, every rename was made and flushed: only the
  // journal's removal did not happen, and the BBS may have changed the
  // files since.
  // A restore's stamp comes back with corvak.dat, which it puts in place
  // last, after everything else is flushed.
  bool stamp_written = ConfigPrefix.DataVersion.Equals(journal.Stamp);
  if (journal.Restore) {
    auto config = std::find_if(journal.Renames.begin(), journal.Renames.end(),
                               [](const JournalRename& rename) { return rename.To == ConfigFilePath(); });
    stamp_written = config != journal.Renames.end() && !platform.HasEntry(config->From);
  }
  if (stamp_written) {
    done->assign(journal.Renames.size(), true);
    return Verdict::kHolds;
  }
  for (size_t i = 0; i < journal.Renames.size(); ++i) {
    const JournalRename& rename = journal.Renames[i];
    (*done)[i] = !platform.HasEntry(rename.From);
    const std::string& holder = (*done)[i] ? rename.To : rename.From;
    FileContent content;
    const platform::CallResult read = ReadFileContent(platform, holder, &content);
    if (read == platform::kNotFound) return Verdict::kDamaged;
    if (!read.Ok()) {
      *failure = UnableToRead(platform, holder, read.Reason());
      return Verdict::kUnreadable;
    }
    if (!(content == rename.Content)) return Verdict::kDamaged;
  }
  for (const JournalRemoval& removal : journal.Removals) {
    if (!platform.HasEntry(removal.Name)) continue;  // removed before the interruption
    FileContent content;
    const platform::CallResult read = ReadFileContent(platform, removal.Name, &content);
    if (!read.Ok()) {
      *failure = UnableToRead(platform, removal.Name, read.Reason());
      return Verdict::kUnreadable;
    }
    if (!(content == removal.Content)) return Verdict::kDamaged;
  }
  return Verdict::kHolds;
}

}  // namespace

Recovery FinishInterruptedStep(Platform& platform, const std::vector<std::string>& stamps,
                               const std::function<size_t()>& most_renames,
                               const std::function<Admission(const Journal&)>& admit, std::string* finished,
                               Failure* failure) {
  if (!platform.HasEntry(kJournalName)) {
    platform.Unlink(kJournalTempName);  // never reached the commit point
    return Recovery::kNothingToDo;
  }
  std::string bytes;
  const platform::CallResult read = platform.ReadRegularFile(kJournalName, JournalMostBytes(most_renames()), &bytes);
  if (read == platform::kNotFound) {
    platform.Unlink(kJournalTempName);
    return Recovery::kNothingToDo;
  }
  // Only a complete, flushed journal ever gets its name. One that is damaged
  // or not this program's may stand for a step that is half put in place,
  // so it is neither ignored nor obeyed; it stays, with the staged files,
  // for the operator.
  std::optional<Journal> journal;
  if (read.Ok()) journal = DecodeJournal(bytes);
  Admission admission = Admission::kNotThisInstallations;
  if (journal && IsOwnJournal(*journal, stamps)) admission = admit(*journal);
  if (admission == Admission::kRefused) return Recovery::kRefused;
  std::vector<bool> done;
  Verdict verdict = Verdict::kDamaged;
  if (admission == Admission::kAdmitted) verdict = CheckJournalFiles(platform, *journal, &done, failure);
  if (verdict == Verdict::kUnreadable) return Recovery::kFailed;
  if (verdict == Verdict::kDamaged) {
    *failure = {
        "The journal " + std::string(kJournalName) +
            " of an interrupted upgrade is damaged; nothing was changed. Restore the installation from its "
            "backup.",
        CauseAt(platform, kJournalName, "damaged, or not written by this program for this installation's files")};
    return Recovery::kUntrusted;
  }
  platform.Unlink(kJournalTempName);
  if (!FinishJournal(platform, *journal, done, nullptr, failure, &failure->Cause)) return Recovery::kFailed;
  *finished = journal->Stamp;
  return journal->Restore ? Recovery::kRestoreFinished : Recovery::kFinished;
}

}  // namespace corvak
