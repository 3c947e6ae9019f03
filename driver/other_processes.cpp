/*
 * Sorts the processes seen in the installation into those that refuse the run and those that
 * merely earn a warning. RefuseWhileInUse makes the paths full, reduces each process's uses to one
 * Tie, then tells the warnings, the refusal and a capped list, in that order.
 */
#include "driver/other_processes.h"

#include <map>
#include <string_view>

#include "driver/exit_status.h"
#include "driver/verdicts.h"
#include "support/text.h"

namespace corvak {

namespace {

constexpr size_t kMostTold = 10;

// The character after the prefix must be a slash: "/srv/bbs" holds "/srv/bbs/log" but not
// "/srv/bbs2/log". The root needs its own case, since in "/etc" the character after "/" is "e".
bool IsIn(const std::string& path, const std::string& directory) {
  if (directory == "/") return true;
  return path == directory ||
         (path.size() > directory.size() && path.starts_with(directory) && path[directory.size()] == '/');
}

// A name counts alone or before a colon or space, so "tmux: server" matches and "shutdown" does
// not match "sh".
bool IsShell(std::string_view command) {
  for (std::string_view shell : {"sh", "bash", "dash", "zsh", "ksh", "fish", "csh", "tcsh", "screen", "tmux"})
    if (command == shell || (command.starts_with(shell) && command.size() > shell.size() &&
                             (command[shell.size()] == ':' || command[shell.size()] == ' ')))
      return true;
  return false;
}

bool ByDirectory(const platform::ProcessUse& use) {
  return use.What == platform::ProcessUse::Kind::kWorkingDirectory ||
         use.What == platform::ProcessUse::Kind::kRootDirectory;
}

// What ties each process to the installation: its first use there, the
// first of its open or mapped files where it has one.
struct Tie {
  const platform::ProcessUse* First = nullptr;
  bool ByFile = false;
};

}  // namespace

std::optional<int> RefuseWhileInUse(const Run& run, const platform::ProcessLook& look,
                                    const std::vector<std::string>& directories, const std::vector<std::string>& files,
                                    Ending* ending) {
  std::vector<std::string> full_directories;
  for (const std::string& directory : directories)
    full_directories.push_back(WithoutTrailingSlash(run.Files.FullPath(directory + "/")));
  std::vector<std::string> full_files;
  for (const std::string& file : files) full_files.push_back(run.Files.FullPath(file));
  auto uses_installation = [&](const platform::ProcessUse& use) {
    for (const std::string& directory : full_directories)
      if (IsIn(use.Path, directory)) return true;
    // Single files are compared only with open or mapped files, not with a working or root
    // directory.
    if (ByDirectory(use)) return false;
    for (const std::string& file : full_files)
      if (use.Path == file) return true;
    return false;
  };
  std::map<int, Tie> ties;
  // Keeps the order of the look, which the map, sorted by process number, would lose.
  std::vector<int> order;
  for (const platform::ProcessUse& use : look.Uses) {
    // Another run of this program waits for the installation's lock.
    if (use.Command == "corvak-upgrade" || !uses_installation(use)) continue;
    auto [tie, fresh] = ties.try_emplace(use.Pid);
    if (fresh) order.push_back(use.Pid);
    // Must come before ByFile is updated, as it reads the old value. For a working directory, then
    // file a, then file b, First moves from the directory to a and stays there.
    if (tie->second.First == nullptr || (!tie->second.ByFile && !ByDirectory(use))) tie->second.First = &use;
    tie->second.ByFile = tie->second.ByFile || !ByDirectory(use);
  }
  std::vector<const platform::ProcessUse*> refusing;
  for (int pid : order) {
    const Tie& tie = ties[pid];
    if (!tie.ByFile && IsShell(tie.First->Command)) run.Report.InUse(*tie.First, true);
    else refusing.push_back(tie.First);
  }
  if (look.Unseen > 0) run.Report.ProcessesUnseen(look.Unseen);
  if (refusing.empty()) return std::nullopt;
  const platform::ProcessUse& first = *refusing.front();
  run.Report.Refused(Printable(first.Path) + " is in use by process " + std::to_string(first.Pid) + " (" +
                     Printable(first.Command) + ") of user " + Printable(platform::UserName(first.Uid)) +
                     ": stop the BBS and anything else that uses its files, then run the " +
                     (run.RestoreDirectory.empty() ? "upgrade" : "restore") + " again; nothing was changed.");
  for (size_t i = 0; i < refusing.size() && i < kMostTold; ++i) run.Report.InUse(*refusing[i], false);
  // With 13 refusing processes, 10 are told and this counts the other 3.
  if (refusing.size() > kMostTold) run.Report.AndMore(refusing.size() - kMostTold);
  ending->Verdict = NothingChangedVerdict(run);
  return kExitRefused;
}

}  // namespace corvak
