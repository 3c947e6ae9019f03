// The run's plan: before its first change, the files a run would replace
// or create and the directories it would write in, so that it can refuse
// what it must not touch before it touches anything.
#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "commit/config_prefix.h"
#include "commit/journal.h"
#include "driver/version_chain.h"
#include "support/failure.h"
#include "support/platform_calls.h"

namespace corvak {

struct PlannedFile {
  std::string Name;  // as the run uses it: a link at the end followed to its target
  bool Exists = false;
  platform::FileFacts Facts;  // when it exists
};

// A directory that the bases' own files lie in, and how many message and
// file bases name it.
struct BaseDirectory {
  std::string Directory;
  size_t MsgBases = 0;
  size_t FileBases = 0;
};

struct Plan {
  // The files the run replaces or creates.
  std::vector<PlannedFile> Files;
  // The names, as the conversions give them, that are not the name of the
  // file of Files they led to (at the index beside them): links followed.
  std::vector<std::pair<std::string, size_t>> Followed;
  // The directories of those files and the root directory, each once as
  // spelled.
  std::vector<std::string> Directories;
  // The first of them that could not be looked at ("UNABLE TO READ
  // <NAME>" and why), for reasons other than its absence: no check may
  // take it for a file that is not there.
  Failure Unread;
  // The directories of the bases' own files that do not exist (missing, or
  // a file in a directory's place): a disk that is not mounted. A name that
  // holds a NUL byte names none.
  std::vector<BaseDirectory> MissingBaseDirectories;
  // What the operator should hear of the base lists: a base with no file
  // name, whose files are named by their extension alone.
  std::vector<FailureCause> Warnings;
};

// The files of a plan by the names the conversions give them: the regular
// file a name led to, its links followed, or the name itself where the
// plan found nothing there at all, not even a link.
class PlannedTargets {
 public:
  explicit PlannedTargets(const Plan& plan);
  // Null for a name the plan has no such answer for.
  const std::string* TargetOf(const std::string& name) const;

 private:
  // (a name as given, the file it names), by name; into the plan's strings
  std::vector<std::pair<const std::string*, const std::string*>> by_name_;
};

// Where the plan reads the base lists (in their old layout): the live
// ones, or the copies a backup saved of them before the upgrade replaced
// them.
struct BaseLists {
  std::string MsgBases = DataFile("mbases.dat");
  std::string FileBases = DataFile("fbases.dat");
};

// The plan of `steps`: corvak.dat and the files their conversions declare,
// from the configuration prefix and the base lists as they are now. A base
// list that cannot be opened adds nothing; its conversion fails later as
// it always does. False, with "UNABLE TO READ <NAME>" in `*failure`, when
// a base list fails part way or a planned file cannot be looked at.
bool PlanSteps(Platform& platform, std::span<const VersionStep> steps, Plan* plan, Failure* failure,
               const BaseLists& lists = BaseLists());
// PlanSteps for a caller that needs only the names the plan gives: a file
// that cannot be looked at is named all the same (plan->Unread says why).
// False when a base list fails part way.
bool PlanStepNames(Platform& platform, std::span<const VersionStep> steps, Plan* plan, Failure* failure,
                   const BaseLists& lists = BaseLists());
// The directories that hold the installation's files as they stand: the
// root, the data directory and each message base's, from the message base
// list in its old layout or, with `new_layout`, its new one. A list that
// cannot be opened adds nothing; false, with "UNABLE TO READ <NAME>" in
// `*failure`, when it fails part way.
bool InstallationDirectories(Platform& platform, bool new_layout, std::vector<std::string>* directories,
                             Failure* failure);
// The plan of an interrupted step: the files its journal puts in place
// or removes.
Plan PlanJournal(Platform& platform, const Journal& journal);
// The plan of a restore: corvak.dat and `names`.
Plan PlanNames(Platform& platform, const std::vector<std::string>& names);
// Whether every file `journal` puts in place is one that `plan` names, by
// what it is on disk.
bool PlanNamesJournal(Platform& platform, const Plan& plan, const Journal& journal);

}  // namespace corvak
