/*
 * Decides whether a run may go on and words the refusal when it may not. The checks return a line,
 * where empty means go on; the functions that refuse report such a line, set the verdict in Ending
 * and return an exit status. Refuse is the common way out, which RefuseMissingBaseDirectories also
 * takes, while RefuseHeldBackup reports for itself because its status is kExitLocked.
 */
#include "driver/admission.h"

#include "driver/exit_status.h"
#include "driver/own_installation.h"
#include "driver/run_rights.h"
#include "driver/verdicts.h"
#include "support/text.h"

namespace corvak {

std::string MissingDataRefusal(Platform& files) {
  // A look that failed for another cause (too many open files, a
  // directory that cannot be read) says nothing of whether they are there.
  platform::CallResult unseen;
  // One file found is enough to accept the directory, so the loop returns at the first.
  for (const char* name : {"users.dat", "mbases.dat", "fbases.dat"}) {
    platform::FileIdentity identity;
    const platform::CallResult looked = files.IdentityOf(DataFile(name), &identity);
    if (looked.Ok()) return {};
    // Keeps the first failure that is not plain absence. If users.dat fails that way and the other
    // two are absent, the answer is "cannot be looked at", not "missing or empty".
    if (!looked.IsNothingThere() && unseen.Ok()) unseen = looked;
  }
  if (!unseen.Ok())
    return "The data directory " + Printable(files.FullPath(DataFile(""))) + " cannot be looked at (" +
           Printable(unseen.Reason()) + "); nothing was changed.";
  return "The data directory " + Printable(files.FullPath(DataFile(""))) + " is missing or empty; nothing was changed.";
}

std::string Admit(const Run& run, const Plan& plan, InstallationAccess& installation, bool* locked) {
  if (plan.Unread.Failed()) {
    run.Report.Cause(plan.Unread.Cause);
    return Printable(plan.Unread.Cause.Path) + " cannot be looked at; nothing was changed.";
  }
  // Placement is judged before rights, so a plan refused for where its directories lie never
  // reaches RefusalOf.
  Placement placement = PlaceDirectories(run.Files, plan);
  if (!placement.Refusal.empty()) return placement.Refusal;
  std::vector<FailureCause> causes;
  std::string refusal = RefusalOf(run.Files, plan, installation.User(), &causes);
  // The first twenty; a dry run's list is the operator's to work through.
  constexpr size_t kMostTold = 20;
  // With 25 causes, a real run tells 20 and AndMore(5); a dry run tells all 25. They are told
  // before the refusal is returned, since the line alone does not carry them.
  for (size_t i = 0; i < causes.size() && (run.Check || i < kMostTold); ++i) run.Report.Cause(causes[i]);
  if (!run.Check && causes.size() > kMostTold) run.Report.AndMore(causes.size() - kMostTold);
  if (!refusal.empty()) return refusal;
  // Locks come last, so a run refused above takes none of them.
  for (const std::string& directory : placement.Outside) {
    Entry entry = installation.LockAlso(directory);
    if (entry == Entry::kHeldByAnother) {
      *locked = true;
      return "Another upgrade is running in this installation; nothing was changed.";
    }
  }
  if (run.Check && !placement.Outside.empty()) run.Report.OutsideDirectories(placement.Outside);
  return {};
}

// Takes `line` by value because the ending may be rewritten.
int Refuse(const Run& run, std::string line, const std::string& completed_stamp, Ending* ending) {
  const std::string unchanged = "nothing was changed.";
  // Only a line with exactly this ending is reworded; another is reported as it came, even after a
  // completed step.
  if (!completed_stamp.empty() && line.ends_with(unchanged)) {
    line.resize(line.size() - unchanged.size());
    line += "The interrupted step to v" + Printable(completed_stamp) + " was completed; nothing else was changed.";
  }
  run.Report.Refused(line);
  run.Report.Closing();
  ending->Verdict = NothingChangedVerdict(run, completed_stamp);
  return kExitRefused;
}

std::optional<int> RefuseMissingBaseDirectories(const Run& run, const Plan& plan, const std::string& completed_stamp,
                                                Ending* ending) {
  if (plan.MissingBaseDirectories.empty()) return std::nullopt;
  std::vector<std::string> full;
  // `full` keeps the order of plan.MissingBaseDirectories, as the reporting loop below pairs the
  // two by index.
  for (const BaseDirectory& missing : plan.MissingBaseDirectories)
    full.push_back(WithoutTrailingSlash(run.Files.FullPath(missing.Directory + "/")));
  const BaseDirectory& first = plan.MissingBaseDirectories.front();
  // The line names just the first directory, with its counts; the loop after it reports each one.
  // The path in the mkdir command is shell-quoted so that spaces in it do not split the argument.
  const std::string line = "The directory " + Printable(full.front()) + " of " + std::to_string(first.MsgBases) +
                           " message bases and " + std::to_string(first.FileBases) +
                           " file bases does not exist: mount the disk it is on, or, if those bases are gone, make "
                           "it (mkdir -p " +
                           Printable(ShellQuoted(full.front())) + ") and run the upgrade again; nothing was changed.";
  for (size_t i = 0; i < full.size(); ++i)
    run.Report.BaseDirectoryMissing(full[i], plan.MissingBaseDirectories[i].MsgBases,
                                    plan.MissingBaseDirectories[i].FileBases);
  return Refuse(run, line, completed_stamp, ending);
}

int RefuseHeldBackup(const Run& run, const std::string& directory, Ending* ending) {
  run.Report.Refused("Another run is using the backup " + Printable(directory) + "; nothing was changed.");
  // An empty RestoreDirectory marks an upgrade, so the advice names the command that was actually
  // run.
  ending->Verdict = "another run is using the backup " + Printable(directory) + "; wait for it to end, then " +
                    RunAgain(run.RestoreDirectory.empty() ? "upgrade" : "restore", "", CommandLine(run));
  return kExitLocked;
}

std::string RefusedLinkLine(Platform& files, const std::string& path) {
  std::string link;
  uint32_t owner = 0;
  // When the link itself cannot be determined, the line falls back to the path as given, without
  // an owner.
  if (!files.RefusedLinkOn(path, &link, &owner))
    return Printable(path) +
           " leads through a symbolic link that may not be followed: name the directory itself; "
           "nothing was changed.";
  return Printable(files.AbsolutePath(link)) + " is a symbolic link that belongs to user " +
         Printable(UserNamed(owner)) + ": name the directory it leads to itself; nothing was changed.";
}

// Only kRefusedLink refuses. After another failure `*full` gets the absolute path instead and the
// run goes on; for an empty name `*full` is left untouched.
std::string WalkedRefusal(Platform& files, const std::string& name, std::string* full) {
  if (name.empty()) return {};
  const platform::CallResult code = files.WalkedFullPath(name, full);
  if (code == platform::kRefusedLink) return RefusedLinkLine(files, name);
  if (code != platform::kOk) *full = files.AbsolutePath(name);
  return {};
}

}  // namespace corvak
