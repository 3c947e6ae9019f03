#include "commit/backup.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include "commit/config_prefix.h"
#include "records/data_versions.h"
#include "support/crc64.h"
#include "support/failure.h"
#include "support/parallel.h"
#include "support/text.h"

namespace corvak {

namespace {

// The name of a saved file's copy: its number and its path, each slash a
// "_", so that a listing of the directory shows where each came from.
std::string CopyName(size_t index, const std::string& path) {
  char number[16];
  std::snprintf(number, sizeof(number), "%05zu_", index + 1);
  std::string name = path;
  for (char& c : name)
    if (c == '/') c = '_';
  constexpr size_t kMostPathBytes = 200;  // a name must stay under 255 bytes
  if (name.size() > kMostPathBytes) name = name.substr(name.size() - kMostPathBytes);
  return number + name;
}

constexpr const char* kUsedByAnotherRun = "in use by another run";

bool IsCopyName(const std::string& name) {
  return name.size() > 6 && name[5] == '_' &&
         std::all_of(name.begin(), name.begin() + 5, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

Backup::Backup(Platform& platform, std::string directory, std::function<void(const Failure&)> report)
    : platform_(platform), directory_(std::move(directory)), report_(std::move(report)) {}

Backup::~Backup() {
  if (lock_fd_ < 0) return;
  platform_.PinDirectory(directory_, -1);
  platform_.Close(lock_fd_);
}

Backup::Found Backup::Load(const BackupRoot& root) {
  // A directory made since the run began is locked before it is read.
  if (platform_.KindOf(directory_) == platform::EntryKind::kDirectory && !LockDirectory()) return Found::kHeldByAnother;
  const std::string manifest_path = directory_ + "/" + kManifestName;
  std::string bytes;
  platform::CallResult code = platform_.ReadRegularFile(manifest_path, kManifestMostBytes, &bytes);
  if (code == platform::kNotFound) {
    std::vector<std::string> names;
    code = platform_.ListDirectory(directory_, &names);
    if (code == platform::kNotFound) return Found::kNothing;
    if (!code.Ok()) {
      load_reason_ = code.Reason();
      return Found::kUnreadable;
    }
    directory_made_ = true;
    // What a run stopped before its first manifest leaves is its own, and
    // a new backup begins over it.
    for (const std::string& name : names)
      if (name != kManifestTempName && !IsCopyName(name) && !IsLogName(name)) return Found::kNotABackup;
    return Found::kNothing;
  }
  directory_made_ = true;
  // Not a regular file of at most the bound, or not one that can be read.
  if (code != platform::kOk) return Found::kDamaged;
  std::optional<BackupManifest> manifest = DecodeManifest(bytes);
  if (!manifest) return Found::kDamaged;
  // Every copy is a name of the backup's own, in the backup directory.
  for (const SavedFile& file : manifest->Saved)
    if (!IsCopyName(file.Copy) || file.Copy.find('/') != std::string::npos) return Found::kDamaged;
  manifest_ = std::move(*manifest);
  if (!IsSameDirectory(manifest_.Root, root)) return manifest_.Root.Path == root.Path ? Found::kEarlier : Found::kOther;
  // Without birth times, a directory made anew at the path may have the
  // inode again: its corvak.dat is not the one the last run left. (While a
  // commit is pending, corvak.dat may be the step's.)
  if (!root.BirthKnown && manifest_.PendingStamp.empty() && manifest_.Configs.size() == manifest_.Stamps.size() &&
      !manifest_.Configs.empty() && manifest_.Configs.back().Bytes != 0) {
    FileContent config;
    if (!ReadFileContent(platform_, ConfigFilePath(), &config).Ok() || !(config == manifest_.Configs.back()))
      return Found::kEarlier;
  }
  LeaveOutUnreplaced();
  for (const SavedFile& file : manifest_.Saved) known_.insert(file.Path);
  for (const std::string& name : manifest_.Created) known_.insert(name);
  return Found::kThis;
}

void Backup::Start(const BackupRoot& root, const std::string& stamp) {
  manifest_ = BackupManifest{};
  manifest_.Root = root;
  manifest_.StartStamp = stamp;
  known_.clear();
}

// The call that fails for the backup's sake says only that (see
// BackupPlatform); the backup's own failure gives the cause.
void Backup::Fail(const Failure& failure) { report_(failure); }

bool Backup::Knows(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  return known_.count(name) != 0;
}

bool Backup::LockDirectory() {
  if (locked_) return true;
  int fd = -1;
  if (platform_.OpenDirectory(directory_, &fd) != platform::kOk) return true;  // its use fails, with the cause
  platform::FailureNote why;
  if (platform_.LockExclusive(fd, &why) == platform::LockResult::kHeldElsewhere) {
    platform_.Close(fd);
    held_elsewhere_ = true;
    return false;
  }
  lock_fd_ = fd;
  locked_ = true;
  // Used through the locked descriptor from here on, never by its name.
  platform_.PinDirectory(directory_, fd);
  return true;
}

bool Backup::MakeDirectory() {
  if (directory_made_) return true;
  if (const platform::CallResult made = platform_.MakePrivateDirectory(directory_); !made.Ok()) {
    // Made meanwhile by a run that started with this one: judged as a
    // directory found there would have been, by the caller.
    if (platform_.KindOf(directory_) == platform::EntryKind::kDirectory) {
      if (LockDirectory()) made_elsewhere_ = true;
      if (!held_elsewhere_) return false;
    }
    Fail(UnableToCreate(platform_, directory_, held_elsewhere_ ? std::string(kUsedByAnotherRun) : made.Reason()));
    return false;
  }
  // Locked at once, as a directory found at the start of the run is, so
  // that a run started meanwhile never uses it too.
  if (!LockDirectory()) {
    Fail(UnableToCreate(platform_, directory_, kUsedByAnotherRun));
    return false;
  }
  directory_made_ = true;
  return true;
}

bool Backup::Save(const std::string& name, size_t index, SavedFile* saved, Failure* failure) {
  saved->Path = name;
  saved->Copy = CopyName(index, name);
  const std::string copy = CopyPath(*saved);
  // A link (left at a staging name) is saved as the link it is, never
  // followed.
  if (std::string text; platform_.ReadLink(name, &text).Ok()) return SaveLink(name, text, saved, failure);
  int from = -1;
  if (const platform::CallResult opened = platform_.OpenExisting(name, 0, &from, nullptr); !opened.Ok()) {
    *failure = UnableToRead(platform_, name, opened.Reason());
    return false;
  }
  // Why the first call that failed failed, whatever the calls after it give.
  std::string why;
  auto noted = [&](const platform::CallResult& result) {
    if (!result.Ok() && why.empty()) why = result.Reason();
    return result;
  };
  // What the file is besides its bytes, from the manifest at a restore,
  // whatever the backup's medium keeps of the copy.
  uint64_t names = 0;
  if (const platform::CallResult told = platform_.AttributesOf(from, &saved->Attributes, &names); !told.Ok()) {
    *failure = UnableToRead(platform_, name, told.Reason());
    platform_.Close(from);
    return false;
  }
  saved->HasAttributes = true;
  // A second name of a file is a way to change it: a file that has one
  // already, or that another user owns (who may give it one), is saved by
  // a copy, so that no one but the run keeps a name of what was saved.
  const uint32_t self = platform::EffectiveUserId();
  const bool may_link = names == 1 && (saved->Attributes.Uid == 0 || saved->Attributes.Uid == self);
  // A copy left by a run stopped before its manifest was written is its
  // own, and goes.
  auto link = [&] {
    return may_link ? platform_.HardLink(name, copy) : platform::FailedWith(platform::kWriteFailed, 0, "a copy");
  };
  platform::CallResult code = link();
  if (code != platform::kOk && platform_.HasEntry(copy) && platform_.Unlink(copy) == platform::kOk) code = link();
  if (code == platform::kOk) {
    code = noted(CopyFileContent(platform_, from, -1, &saved->Content));
  } else {
    int to = -1;
    code = noted(platform_.CreateNew(copy, &to));
    if (code == platform::kOk) {
      code =
          noted(platform_.CloneData(from, to) == platform::kOk ? CopyFileContent(platform_, from, -1, &saved->Content)
                                                               : CopyFileContent(platform_, from, to, &saved->Content));
      // The owner, group and mode the look above found, not asked again.
      const platform::OpenedFile model{0, saved->Attributes.Uid, saved->Attributes.Gid, saved->Attributes.Mode};
      if (code == platform::kOk) code = noted(platform_.CopyAttributes(from, &model, to, false, true, 0));
      if (code == platform::kOk) code = noted(platform_.FlushFile(to));
      const platform::CallResult closed = noted(platform_.Close(to));
      if (code == platform::kOk) code = closed;
    }
  }
  platform_.Close(from);
  if (!code.Ok()) *failure = UnableToWrite(platform_, copy, why);
  return code == platform::kOk;
}

bool Backup::SaveLink(const std::string& name, const std::string& text, SavedFile* saved, Failure* failure) {
  const std::string copy = CopyPath(*saved);
  saved->IsLink = true;
  saved->Content = {text.size(), StringCrc64(text)};
  platform::CallResult code = platform_.HardLink(name, copy);
  if (!code.Ok() && platform_.HasEntry(copy) && platform_.Unlink(copy).Ok()) code = platform_.HardLink(name, copy);
  if (!code.Ok()) code = platform_.MakeLink(text, copy);  // on another file system
  if (!code.Ok()) *failure = UnableToWrite(platform_, copy, code.Reason());
  return code.Ok();
}

bool Backup::Cover(const std::vector<std::string>& names, const CommitStamps& commit) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> saving, created;
  // What stands at each name, from one listing of each directory rather
  // than a question for each name. A name that cannot be told is never
  // taken for one where nothing stands (a restore would remove what is
  // there) nor passed over (the step would replace a file never saved):
  // the backup fails.
  std::map<std::string, std::optional<std::set<std::string>>> listings;
  Failure untold;
  auto has_entry = [&](const std::string& name, bool* has) {
    auto [listing, fresh] = listings.try_emplace(DirectoryOf(name));
    std::vector<std::string> entries;
    const platform::CallResult listed =
        fresh ? platform_.ListDirectory(listing->first, &entries) : platform::CallResult{};
    if (fresh && listed.Ok()) listing->second.emplace(entries.begin(), entries.end());
    else if (fresh && listed.IsNothingThere()) listing->second.emplace();  // no such directory: nothing stands there
    else if (fresh) untold = UnableToRead(platform_, listing->first, listed.Reason());
    if (!listing->second) return false;
    *has = listing->second->count(name.substr(name.find_last_of('/') + 1)) != 0;
    return true;
  };
  std::set<std::string> taken;
  for (const std::string& name : names) {
    bool has = false;
    if (known_.count(name) != 0 || !taken.insert(name).second) continue;
    if (!has_entry(name, &has)) {
      Fail(untold);
      return false;
    }
    if (!has) {
      created.push_back(name);
      continue;
    }
    platform::FileFacts facts;
    std::string target;
    const platform::CallResult code = platform_.Inspect(name, &facts, &target);
    if (code.Ok() && facts.Kind == platform::EntryKind::kRegular) {
      saving.push_back(name);
    } else if (!code.Ok() && code != platform::kRefusedLink && !code.IsNothingThere()) {
      Fail(UnableToRead(platform_, name, code.Reason()));
      return false;
    }
    // Otherwise a directory, a device, a link to nothing or one that may
    // not be followed where a file belongs: none of the backup's, and the
    // step that meets it fails.
  }
  for (const std::string& name : saving) known_.insert(name);
  for (const std::string& name : created) known_.insert(name);
  // The listings of large directories are let go of before the saves.
  listings.clear();
  taken.clear();
  // A commit begins only where the one before it ended: the installation
  // is at the stamp that corvak.dat holds, whether or not a run recorded
  // it as reached yet.
  const bool reached = !commit.At.empty() && commit.At != LastStamp(manifest_);
  const bool stamp_changes = reached || (!commit.Pending.empty() && (commit.Pending != manifest_.PendingStamp ||
                                                                     !(commit.Journal == manifest_.PendingJournal)));
  if (saving.empty() && created.empty() && !stamp_changes) return true;
  if (!MakeDirectory()) return false;
  const size_t first = manifest_.Saved.size();
  std::vector<SavedFile> saved(saving.size());
  std::vector<Failure> failures(saving.size());
  constexpr size_t kFilesEach = 2;  // the file and its copy
  RunInParallel(saving.size(), ThreadsFor(saving.size(), kFilesEach),
                [&](size_t i) { Save(saving[i], first + i, &saved[i], &failures[i]); });
  for (size_t i = 0; i < saving.size(); ++i) {
    if (!failures[i].Failed()) continue;
    for (const std::string& name : saving) known_.erase(name);
    for (const std::string& name : created) known_.erase(name);
    Fail(failures[i]);
    return false;
  }
  manifest_.Saved.reserve(manifest_.Saved.size() + saved.size());
  for (SavedFile& file : saved) manifest_.Saved.push_back(std::move(file));
  for (std::string& name : created) manifest_.Created.push_back(std::move(name));
  if (reached) manifest_.Stamps.push_back(commit.At);
  if (!commit.Pending.empty()) {
    manifest_.PendingStamp = commit.Pending;
    manifest_.PendingJournal = commit.Journal;
  }
  return WriteManifest();
}

bool Backup::RecordStamp(const std::string& stamp) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!directory_made_) return true;  // nothing was saved
  const std::string& last = LastStamp(manifest_);
  // Where no birth time tells this root from a later one, what corvak.dat
  // holds does.
  FileContent config;
  const bool keeps_config = !manifest_.Root.BirthKnown && ReadFileContent(platform_, ConfigFilePath(), &config).Ok();
  const bool config_known = !keeps_config || (manifest_.Configs.size() == manifest_.Stamps.size() &&
                                              !manifest_.Configs.empty() && manifest_.Configs.back() == config);
  if (stamp == last && manifest_.PendingStamp.empty() && config_known) return true;
  if (stamp != last) {
    manifest_.Stamps.push_back(stamp);
    if (keeps_config) manifest_.Configs.resize(manifest_.Stamps.size() - 1);
  }
  if (keeps_config) {
    manifest_.Configs.resize(manifest_.Stamps.size());
    if (!manifest_.Configs.empty()) manifest_.Configs.back() = config;
  }
  manifest_.PendingStamp.clear();
  manifest_.PendingJournal = {};
  return WriteManifest();
}

std::vector<size_t> Backup::UnreplacedSaves() {
  std::vector<size_t> unreplaced;
  for (size_t i = 0; i < manifest_.Saved.size(); ++i) {
    const SavedFile& file = manifest_.Saved[i];
    platform::FileIdentity live, copy;
    if (platform_.IdentityOf(file.Path, &live) == platform::kOk &&
        platform_.IdentityOf(CopyPath(file), &copy) == platform::kOk && live.Device == copy.Device &&
        live.Inode == copy.Inode)
      unreplaced.push_back(i);
  }
  return unreplaced;
}

void Backup::LeaveOutUnreplaced() {
  const std::vector<size_t> unreplaced = UnreplacedSaves();
  for (size_t i = unreplaced.size(); i-- > 0;) {
    forgotten_.push_back(std::move(manifest_.Saved[unreplaced[i]]));
    known_.erase(forgotten_.back().Path);
    manifest_.Saved.erase(manifest_.Saved.begin() + static_cast<std::ptrdiff_t>(unreplaced[i]));
  }
}

bool Backup::ForgetUnreplaced() {
  std::lock_guard<std::mutex> lock(mutex_);
  LeaveOutUnreplaced();
  if (forgotten_.empty()) return true;
  // Out of the manifest first: a manifest never names a copy that is gone.
  if (!WriteManifest()) return false;
  for (const SavedFile& file : forgotten_) platform_.Unlink(CopyPath(file));
  forgotten_.clear();
  return true;
}

void Backup::BeginLog() {
  if (!log_begins_ || log_begun_) return;
  log_begun_ = true;
  // A name the manifest does not record is a leftover of a run stopped
  // before its first manifest, and is replaced.
  const std::string name = LogName(manifest_.Logs.size() + 1);
  int fd = -1;
  const platform::CallResult made = platform_.CreateNew(directory_ + "/" + name, &fd);
  if (made.Ok()) manifest_.Logs.push_back(name);
  log_begins_(directory_ + "/" + name, made, fd);
}

// The copies' names, then the manifest under a temporary name, flushed and
// renamed: a manifest is always whole, and names only copies that are on
// disk.
bool Backup::WriteManifest() {
  BeginLog();
  const std::string temp = directory_ + "/" + kManifestTempName;
  std::string bytes = EncodeManifest(manifest_);
  platform::CallResult code = bytes.empty()
                                  ? platform::FailedWith(platform::kWriteFailed, EFBIG, "too many files for a manifest")
                                  : platform_.FlushDirectory(directory_);
  if (code == platform::kOk) code = WriteNewFile(platform_, temp, bytes);
  if (code == platform::kOk) code = platform_.Rename(temp, directory_ + "/" + kManifestName);
  if (code == platform::kOk) code = platform_.FlushDirectory(directory_);
  if (code == platform::kOk) return true;
  Fail(UnableToWrite(platform_, directory_ + "/" + kManifestName, code.Reason()));
  return false;
}

const std::string& LastStamp(const BackupManifest& manifest) {
  return manifest.Stamps.empty() ? manifest.StartStamp : manifest.Stamps.back();
}

BackupLife LifeOf(const BackupManifest& manifest) {
  if (!manifest.Stamps.empty() && manifest.Stamps.back() == manifest.StartStamp) return BackupLife::kRestored;
  return LastStamp(manifest) == kCurrentVersion ? BackupLife::kFinished : BackupLife::kOpen;
}

bool IsRestorableAt(const BackupManifest& manifest, std::string_view stamp) {
  return stamp == LastStamp(manifest) || (!manifest.PendingStamp.empty() && stamp == manifest.PendingStamp);
}

}  // namespace corvak
