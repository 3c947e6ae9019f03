#include "driver/run_rights.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "commit/config_prefix.h"
#include "support/failure.h"
#include "support/platform.h"
#include "support/text.h"

namespace corvak {

namespace {

using Identity = std::pair<uint64_t, uint64_t>;  // device, inode

std::string BelongsToAnother(const std::string& path, uint32_t uid) {
  return Printable(path) + " belongs to user " + Printable(UserNamed(uid)) +
         ", but the installation's root directory belongs to root: give the installation one owner (chown -R), or "
         "make " +
         Printable(path) + " root's; nothing was changed.";
}

std::string WritableByOthers(const std::string& path, bool keeps_owners) {
  return Printable(path) +
         " can be written by others than root: make it root's alone, or give the whole installation to the BBS "
         "user and run the upgrade again" +
         (keeps_owners ? ""
                       : "; this file system keeps no owners: mount it with the BBS user's uid= and a strict umask, "
                         "or run the upgrade as that user") +
         "; nothing was changed.";
}

// What root may not act on: a file or directory of another user's, or one
// that others may write.
std::string JudgeForRoot(const platform::FileFacts& facts, const std::string& path) {
  if (facts.OwnerKnown() && facts.Uid != 0) return BelongsToAnother(path, facts.Uid);
  if (facts.OthersMayWrite) return WritableByOthers(path, facts.KeepsOwners);
  return {};
}

// A parent that the run does not write in may also be a sticky directory
// of root's that everyone may write, such as /tmp.
std::string JudgeParentForRoot(const platform::FileFacts& facts) {
  if (IsSharedStickyDirectory(facts)) return {};
  return JudgeForRoot(facts, facts.FullPath);
}

std::string RootRefusal(Platform& files, const Plan& plan) {
  // corvak.dat and the base lists name every file the run writes.
  for (const std::string& name : {ConfigFilePath(), DataFile("mbases.dat"), DataFile("fbases.dat")}) {
    platform::FileFacts facts;
    std::string target;
    if (files.Inspect(name, &facts, &target) != platform::kOk) continue;
    std::string refusal = JudgeForRoot(facts, files.FullPath(target));
    if (!refusal.empty()) return refusal;
  }
  std::vector<std::string> directories = plan.Directories;
  directories.insert(directories.begin() + 1, DataFile(""));  // after the root directory
  std::vector<std::vector<platform::FileFacts>> chains;
  std::vector<Identity> written, seen;
  for (const std::string& directory : directories) {
    std::vector<platform::FileFacts> chain;
    if (files.InspectDirectoryChain(directory, &chain, &seen) != platform::kOk || chain.empty()) continue;
    written.emplace_back(chain.front().Device, chain.front().Inode);
    chains.push_back(std::move(chain));
  }
  for (const auto& chain : chains) {
    for (size_t i = 0; i < chain.size(); ++i) {
      bool writes_in =
          std::find(written.begin(), written.end(), Identity{chain[i].Device, chain[i].Inode}) != written.end();
      if (i > 0 && writes_in) break;  // judged as a directory the run writes in, with its parents
      std::string refusal = writes_in ? JudgeForRoot(chain[i], chain[i].FullPath) : JudgeParentForRoot(chain[i]);
      if (!refusal.empty()) return refusal;
    }
  }
  return {};
}

// The remedy for a file the run would take from `uid`, as fits who runs:
// root, working as the owner, can give the file to the owner; the owner
// alone cannot, and needs root for it.
// A file the run would take from its owner, or give a group it may not.
struct Taken {
  std::string Path;  // full
  uint32_t Uid = 0;
};

// The one command that gives every file of `taken` to the installation's
// owner: the whole root's, where they all lie under it; else the list.
std::string GiveToOwnerCommand(Platform& files, const std::vector<Taken>& taken, const RunUser& user) {
  std::string owner_and_group = platform::UserName(user.Owner);
  owner_and_group.append(":").append(platform::GroupName(user.Group));
  const std::string owner = ShellQuoted(owner_and_group);
  std::string root = files.FullPath("./");
  if (!root.empty() && root.back() != '/') root += '/';
  bool under_root = taken.size() > 1;
  for (const Taken& file : taken) under_root = under_root && file.Path.starts_with(root);
  if (under_root) {
    root.pop_back();
    std::string command = "chown -R ";
    return command.append(owner).append(" ").append(ShellQuoted(root));
  }
  std::string command = "chown ";
  command.append(owner);
  for (const Taken& file : taken) command.append(" ").append(ShellQuoted(file.Path));
  return command;
}

std::string NotTheOwnersRefusal(Platform& files, const std::vector<Taken>& taken, const RunUser& user) {
  const Taken& first = taken.front();
  const size_t more = taken.size() - 1;
  std::string line = Printable(first.Path);
  line.append(" belongs to user ").append(Printable(UserNamed(first.Uid)));
  if (user.SwitchedFromRoot)
    line.append(", not to the installation's owner ").append(Printable(platform::UserName(user.Owner)));
  if (more > 0) {
    line.append(", as do ").append(std::to_string(more)).append(more == 1 ? " more file" : " more files");
    line.append(" (on standard error)");
  }
  const char* them = more == 0 ? "it" : "them";
  if (!user.SwitchedFromRoot) {
    line.append(": run the upgrade as root, or ask root to give ").append(them).append(" to you");
  } else {
    line.append(": give ").append(them).append(" to them (");
    line.append(Printable(GiveToOwnerCommand(files, taken, user))).append(") and run the upgrade again");
  }
  return line.append("; nothing was changed.");
}

std::string OwnRunRefusal(Platform& files, const Plan& plan, const RunUser& user, std::vector<FailureCause>* causes) {
  const uint32_t self = platform::EffectiveUserId();
  std::vector<Taken> taken;
  for (const PlannedFile& file : plan.Files) {
    if (!file.Exists || !file.Facts.OwnerKnown()) continue;
    bool others = file.Facts.Uid != self;
    if (!others && platform::InGroups(file.Facts.Gid)) continue;
    causes->push_back(CauseAt(files, file.Name,
                              others
                                  ? "belongs to user " + UserNamed(file.Facts.Uid)
                                  : "its group " + std::to_string(file.Facts.Gid) + " is none of this user's groups"));
    taken.push_back({causes->back().Path, file.Facts.Uid});
  }
  if (taken.empty()) return {};
  return NotTheOwnersRefusal(files, taken, user);
}

}  // namespace

bool IsSharedStickyDirectory(const platform::FileFacts& facts) {
  return (facts.Mode & 01000) != 0 && (facts.Uid == 0 || !facts.OwnerKnown());
}

std::string UserNamed(uint32_t uid) { return platform::UserName(uid) + " (" + std::to_string(uid) + ")"; }

std::string RefusalOf(Platform& files, const Plan& plan, const RunUser& user, std::vector<FailureCause>* causes) {
  return user.Root ? RootRefusal(files, plan) : OwnRunRefusal(files, plan, user, causes);
}

}  // namespace corvak
