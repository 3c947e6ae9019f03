#include "driver/run_plan.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "commit/config_prefix.h"
#include "commit/staging_name.h"
#include "convert/base_files.h"
#include "records/file_base_records.h"
#include "records/msg_base_records.h"
#include "support/failure.h"
#include "support/file_access.h"
#include "support/parallel.h"
#include "support/record_file.h"
#include "support/record_stream.h"
#include "support/text.h"

namespace corvak {

namespace {

// Every whole record of the base list `name` into `*bases`; none when
// it cannot be opened. False, with the console text in `*failure`, when a
// read fails part way.
template <typename Base>
bool ReadBases(Platform& platform, const std::string& name, std::vector<Base>* bases, Failure* failure) {
  RecordFile file(platform);
  file.Bind(name);
  file.Open(sizeof(Base), kReadShareMode);
  if (IoResult() != 0) return true;
  RecordReader reader(file);
  Base base;
  while (reader.Next(&base)) bases->push_back(base);
  file.Close();
  DiscardIoResult();
  if (reader.Error() == 0) return true;
  *failure = UnableToRead(platform, file.Name(), reader.ErrorReason());
  return false;
}

// Collects the names first and looks at them all at once: a large
// installation has a few thousand, most of them in two directories, and
// asking for each on several threads keeps the start of a run short.
class PlanBuilder {
 public:
  explicit PlanBuilder(Platform& platform) : platform_(platform) {}
  void AddFile(const std::string& name) {
    if (added_.insert(name).second) names_.push_back(name);
  }
  Plan Take() {
    constexpr size_t kFilesEach = 2;  // a directory of the walk and its parent
    std::vector<PlannedFile> files(names_.size());
    std::vector<platform::CallResult> codes(names_.size());
    // Why a name could not be looked at, taken on the thread that asked;
    // empty where it was, or where nothing can stand at it.
    std::vector<std::string> untold(names_.size());
    auto inspect = [&](size_t i) {
      codes[i] = platform_.Inspect(names_[i], &files[i].Facts, &files[i].Name);
      const bool told = codes[i].Ok() || codes[i] == platform::kRefusedLink || codes[i].IsNothingThere();
      untold[i] = told ? std::string() : codes[i].Reason();
    };
    RunInParallel(names_.size(), ThreadsFor(names_.size(), kFilesEach), inspect);
    // A name that could not be looked at for want of descriptors is not
    // missing: it is asked again here, with the other threads' files closed.
    for (size_t i = 0; i < files.size(); ++i)
      if (platform::IsOutOfResources(codes[i].Code)) inspect(i);
    Plan plan;
    plan.Files.reserve(files.size());
    std::set<std::string> directories;
    auto add_directory = [&](const std::string& directory) {
      if (directories.insert(directory).second) plan.Directories.push_back(directory);
    };
    add_directory(".");  // the journal's and corvak.dat's
    for (size_t i = 0; i < files.size(); ++i) {
      // A file that may be there is never judged as one that is not.
      if (!untold[i].empty() && !plan.Unread.Failed()) plan.Unread = UnableToRead(platform_, names_[i], untold[i]);
      if (codes[i] == platform::kRefusedLink) continue;  // its conversion refuses the name
      files[i].Exists = codes[i] == platform::kOk;
      if (files[i].Name != names_[i]) plan.Followed.emplace_back(names_[i], plan.Files.size());
      add_directory(DirectoryOf(files[i].Name));
      plan.Files.push_back(std::move(files[i]));
    }
    return plan;
  }

 private:
  Platform& platform_;
  std::vector<std::string> names_;
  std::set<std::string> added_;
};

// The directories the bases' files lie in, each with the bases that name
// it, in the order first named.
class BaseDirectories {
 public:
  // Notes that base `index` (a message base's, or a file base's) has the
  // file `name`.
  void Add(const std::string& name, size_t index, bool msg_base) {
    const std::string directory = DirectoryOf(name);
    auto [found, fresh] = by_name_.try_emplace(directory, directories_.size());
    if (fresh) directories_.push_back({directory, {}, {}});
    Named& named = directories_[found->second];
    (msg_base ? named.MsgBases : named.FileBases).insert(index);
  }

  std::vector<BaseDirectory> Missing(Platform& platform) const {
    std::vector<BaseDirectory> missing;
    for (const Named& named : directories_) {
      if (named.Directory.find('\0') != std::string::npos) continue;
      const platform::EntryKind kind = platform.KindOf(named.Directory);
      // One that cannot be told is left to the conversions, which say why.
      if (kind == platform::EntryKind::kMissing || kind == platform::EntryKind::kRegular)
        missing.push_back({named.Directory, named.MsgBases.size(), named.FileBases.size()});
    }
    return missing;
  }

 private:
  struct Named {
    std::string Directory;
    std::set<size_t> MsgBases, FileBases;
  };
  std::map<std::string, size_t> by_name_;
  std::vector<Named> directories_;
};

}  // namespace

bool PlanSteps(Platform& platform, std::span<const VersionStep> steps, Plan* planned, Failure* failure,
               const BaseLists& lists) {
  PlanBuilder plan(platform);
  plan.AddFile(ConfigFilePath());
  // The base lists are read only for steps that write a file for each
  // base: until the last step has converted them, they are in their old
  // layout.
  bool by_base = false;
  for (const VersionStep& step : steps)
    for (const Conversion& conversion : step.Conversions)
      by_base = by_base || conversion.Files.OfMsgBase != nullptr || conversion.Files.OfFileBase != nullptr;
  std::vector<TMsgBaseRecordOld> msg_bases;
  std::vector<TFileBaseRecordOld> file_bases;
  if (by_base && (!ReadBases(platform, lists.MsgBases, &msg_bases, failure) ||
                  !ReadBases(platform, lists.FileBases, &file_bases, failure)))
    return false;
  // Not the staging names (nor the conversions' work names): what stands there
  // is removed, never judged.
  BaseDirectories directories;
  for (const VersionStep& step : steps) {
    for (const Conversion& conversion : step.Conversions) {
      const ConversionFiles& files = conversion.Files;
      for (const char* name : files.DataFiles)
        if (name != nullptr) plan.AddFile(DataFile(name));
      for (size_t i = 0; files.OfMsgBase != nullptr && i < msg_bases.size(); ++i) {
        const std::string name = files.OfMsgBase(msg_bases[i]);
        plan.AddFile(name);
        directories.Add(name, i, true);
      }
      for (size_t i = 0; files.OfFileBase != nullptr && i < file_bases.size(); ++i) {
        const std::string name = files.OfFileBase(file_bases[i]);
        plan.AddFile(name);
        directories.Add(name, i, false);
      }
    }
  }
  *planned = plan.Take();
  planned->MissingBaseDirectories = directories.Missing(platform);
  auto unnamed = [&](const std::string& list, const char* what, size_t index, const std::string& files) {
    planned->Warnings.push_back(CauseAt(platform, list,
                                        std::string(what) + " " + std::to_string(index + 1) +
                                            " has no file name; its files are " + files));
  };
  for (size_t i = 0; i < msg_bases.size(); ++i)
    if (msg_bases[i].FileName.View().empty())
      unnamed(lists.MsgBases, "message base", i, Printable(LastReadFileOf(msg_bases[i])) + " and " +
                                                  Printable(MsgScanFileOf(msg_bases[i])));
  for (size_t i = 0; i < file_bases.size(); ++i)
    if (file_bases[i].FileName.View().empty())
      unnamed(lists.FileBases, "file base", i, Printable(ListingFileOf(file_bases[i])) + " and " +
                                                 Printable(FileScanFileOf(file_bases[i])));
  if (!planned->Unread.Failed()) return true;
  *failure = planned->Unread;
  return false;
}

PlannedTargets::PlannedTargets(const Plan& plan) {
  auto regular = [](const PlannedFile& file) { return file.Exists && file.Facts.Kind == platform::EntryKind::kRegular; };
  std::vector<bool> followed(plan.Files.size());
  for (const auto& [name, index] : plan.Followed) {
    followed[index] = true;
    if (regular(plan.Files[index])) by_name_.emplace_back(&name, &plan.Files[index].Name);
  }
  for (size_t i = 0; i < plan.Files.size(); ++i) {
    const PlannedFile& file = plan.Files[i];
    if (!followed[i] && (regular(file) || (!file.Exists && !plan.Unread.Failed())))
      by_name_.emplace_back(&file.Name, &file.Name);
  }
  std::sort(by_name_.begin(), by_name_.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
}

const std::string* PlannedTargets::TargetOf(const std::string& name) const {
  auto found = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                                [](const auto& entry, const std::string& sought) { return *entry.first < sought; });
  return found != by_name_.end() && *found->first == name ? found->second : nullptr;
}

bool PlanStepNames(Platform& platform, std::span<const VersionStep> steps, Plan* plan, Failure* failure,
                   const BaseLists& lists) {
  return PlanSteps(platform, steps, plan, failure, lists) || plan->Unread.Failed();
}

bool InstallationDirectories(Platform& platform, bool new_layout, std::vector<std::string>* directories,
                             Failure* failure) {
  std::set<std::string> seen;
  auto add = [&](const std::string& directory) {
    if (seen.insert(directory).second) directories->push_back(directory);
  };
  add(".");
  add(DirectoryOf(DataFile("mbases.dat")));
  auto add_each = [&](const auto& bases) {
    for (const auto& base : bases) add(DirectoryOf(JoinName(base.Path.View(), base.FileName.View(), ".jlr")));
  };
  if (new_layout) {
    std::vector<TMsgBaseRecordNew> bases;
    if (!ReadBases(platform, DataFile("mbases.dat"), &bases, failure)) return false;
    add_each(bases);
  } else {
    std::vector<TMsgBaseRecordOld> bases;
    if (!ReadBases(platform, DataFile("mbases.dat"), &bases, failure)) return false;
    add_each(bases);
  }
  return true;
}

bool PlanNamesJournal(Platform& platform, const Plan& plan, const Journal& journal) {
  std::set<std::string> planned;
  for (const PlannedFile& file : plan.Files) planned.insert(platform.FileKey(file.Name));
  for (const JournalRename& rename : journal.Renames)
    if (planned.count(platform.FileKey(rename.To)) == 0) return false;
  return true;
}

Plan PlanJournal(Platform& platform, const Journal& journal) {
  std::vector<std::string> names;
  for (const JournalRename& rename : journal.Renames) names.push_back(rename.To);
  for (const JournalRemoval& removal : journal.Removals) names.push_back(removal.Name);
  return PlanNames(platform, names);
}

Plan PlanNames(Platform& platform, const std::vector<std::string>& names) {
  PlanBuilder plan(platform);
  plan.AddFile(ConfigFilePath());
  for (const std::string& name : names) plan.AddFile(name);
  return plan.Take();
}

}  // namespace corvak
