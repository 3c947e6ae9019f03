// A backup directory: the files the upgrade replaces or removes, kept as
// they were, and a manifest of them (backup_manifest.h).
//
// The upgrade never writes into an old file; it renames a new one over it.
// So a file is saved, before it is first replaced, by a second name in the
// backup directory (a hard link), or, where no link can be made (another
// file system, a file of another user's), by a clone or a flushed copy that
// keeps its mode, owner, group and extended attributes. A file the upgrade
// makes where there was none is recorded as created. The manifest is
// written and flushed after each batch of saves, before the change it
// covers, so that a run stopped at any moment leaves a backup of every
// file that may have been changed.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "commit/backup_manifest.h"
#include "support/failure.h"
#include "support/platform_calls.h"

namespace corvak {

class Backup {
 public:
  // A backup in `directory` (a full path), made through `platform`, which
  // hands each failure to `report`, on the thread that meets it.
  Backup(Platform& platform, std::string directory, std::function<void(const Failure&)> report);
  ~Backup();  // lets go of the lock on a directory it made
  Backup(const Backup&) = delete;
  Backup& operator=(const Backup&) = delete;

  enum class Found {
    kNothing,        // no such directory, or an empty one
    kThis,           // this installation's backup, now loaded
    kEarlier,        // the backup of an earlier directory at the root's path
    kOther,          // another installation's backup
    kNotABackup,     // a directory that holds other files
    kDamaged,        // a manifest that cannot be trusted
    kUnreadable,     // the directory or its manifest cannot be read
    kHeldByAnother,  // another run holds its lock
  };
  // The caller holds the directory's lock for the run: the backup takes
  // none of its own. Otherwise it locks the directory once it is there
  // (found, or made).
  void HoldsLockAlready() { locked_ = true; }
  // The run keeps its log in the directory: at the first manifest this
  // run writes (before it changes anything), the log is made new as
  // "run-N.log", recorded in the manifest, and handed to `begins` with its
  // full path (a descriptor the receiver owns, or why it could not be
  // made). A run that writes no manifest keeps no log there.
  using LogBegins = std::function<void(const std::string& path, const platform::CallResult& made, int fd)>;
  void KeepLog(LogBegins begins) { log_begins_ = std::move(begins); }
  // Whether another run held the directory's lock when this one needed it.
  bool HeldByAnotherRun() const { return held_elsewhere_; }
  // Whether another run made the directory after this one found none
  // there, so that this one did not use it.
  bool MadeByAnotherRun() const { return made_elsewhere_; }
  // What the directory holds; for a backup of the installation whose root
  // directory is `root`, its manifest is then loaded, without the saves
  // that are no copies (UnreplacedSaves). Changes nothing.
  Found Load(const BackupRoot& root);
  // Why the directory could not be read, after kUnreadable.
  const std::string& LoadReason() const { return load_reason_; }
  // Starts a new backup of this root, found at `stamp`.
  void Start(const BackupRoot& root, const std::string& stamp);

  const BackupManifest& Manifest() const { return manifest_; }
  const std::string& Directory() const { return directory_; }
  // The full path of a saved file's copy.
  std::string CopyPath(const SavedFile& file) const { return directory_ + "/" + file.Copy; }

  // Whether `name` is saved or recorded as created already.
  bool Knows(const std::string& name);
  // Before a commit: the stamp corvak.dat holds (which the installation
  // has reached), the one the commit goes on to, and what its journal
  // holds.
  struct CommitStamps {
    std::string At, Pending;
    FileContent Journal{};
  };
  // Saves each file of `names` that is neither saved nor recorded yet, or
  // records it as created where nothing stands at its name; then writes
  // the manifest, with the stamps of the commit that follows when
  // `commit` is given. The directory is made at the first save. False,
  // with the failure reported ("UNABLE TO WRITE <NAME>" and its cause),
  // when any of it failed. Safe to call on several threads.
  bool Cover(const std::vector<std::string>& names, const CommitStamps& commit);
  bool Cover(const std::vector<std::string>& names) { return Cover(names, CommitStamps()); }
  // Records that a run left the installation at `stamp`.
  bool RecordStamp(const std::string& stamp);
  // The saves of files that were never replaced (a step that failed
  // before its commit point, a run stopped before it) go from the
  // manifest and the directory, so that what the BBS writes into those
  // files later is never taken for what was saved. Load leaves them out
  // of the manifest it loads; this also removes them on disk.
  bool ForgetUnreplaced();

 private:
  bool MakeDirectory();
  // False when another run holds the directory's lock.
  bool LockDirectory();
  bool Save(const std::string& name, size_t index, SavedFile* saved, Failure* failure);
  bool SaveLink(const std::string& name, const std::string& text, SavedFile* saved, Failure* failure);
  bool WriteManifest();
  // Makes this run's log, when it keeps one and has none yet.
  void BeginLog();
  // The saved files whose copy is still the live file: a link made before
  // a step that then failed, no copy of anything.
  std::vector<size_t> UnreplacedSaves();
  // Takes those out of the manifest in hand, into forgotten_.
  void LeaveOutUnreplaced();
  void Fail(const Failure& failure);

  Platform& platform_;
  std::string directory_;
  std::function<void(const Failure&)> report_;
  std::mutex mutex_;
  BackupManifest manifest_;
  std::set<std::string> known_;
  bool directory_made_ = false;
  bool locked_ = false, held_elsewhere_ = false, made_elsewhere_ = false;
  int lock_fd_ = -1;  // the lock this backup took, held for the run
  std::string load_reason_;
  std::vector<SavedFile> forgotten_;  // left out, their copies still on disk
  LogBegins log_begins_;
  bool log_begun_ = false;
};

// The stamp the backup's last run left the installation at.
const std::string& LastStamp(const BackupManifest& manifest);

// A backup is open while its runs have not reached the current version,
// finished once one has, and restored once a restore has put back the
// stamp it started from (no run of the upgrade leaves that stamp).
enum class BackupLife { kOpen, kFinished, kRestored };
BackupLife LifeOf(const BackupManifest& manifest);
// The stamps at which the installation may be restored from `manifest`:
// the one its last run left, and the one of a commit it had begun.
bool IsRestorableAt(const BackupManifest& manifest, std::string_view stamp);

}  // namespace corvak
