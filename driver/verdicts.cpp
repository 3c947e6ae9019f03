/*
 * Words the sentences that end a run and the commands an operator can paste to go on. CommandOf
 * builds a command from paths, AsRunIs turns it into a dry run where the run is one, and RunAgain
 * sets it into a sentence. An empty command is the sign, kept through all of these, that some path
 * cannot be shown as it is; the sentences then describe the command in words. Nothing is stored
 * between calls, and only FreshDirectoryBeside looks at the file system.
 */
#include "driver/verdicts.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "support/text.h"

namespace corvak {

namespace {

// "1.12 A39" as {1, 12, 39}; false for any other form.
bool ParseStamp(std::string_view stamp, std::array<int, 3>* parts) {
  // sscanf needs a terminating null, which a string_view does not promise.
  std::string text(stamp);
  char tail = 0;
  // `tail` catches text after the last number: "1.12 A39" fills three fields and passes, "1.12
  // A39x" fills four and "1.12 A" only two, and both are refused.
  return std::sscanf(text.c_str(), "%d.%d A%d%c", &(*parts)[0], &(*parts)[1], &(*parts)[2], &tail) == 3;
}

// `text` as one word of a command, or empty when the console could not
// show it as it is.
std::string Word(std::string_view text) { return Printable(text) == text ? ShellQuoted(text) : std::string(); }

// An option with an empty path was not given and is left out. One path that cannot be shown
// empties the whole command, since a command without it would do something else when pasted.
std::string CommandOf(std::initializer_list<std::pair<const char*, std::string_view>> options,
                      std::string_view installation) {
  std::string command = "corvak-upgrade";
  for (const auto& [option, path] : options) {
    if (path.empty()) continue;
    std::string word = Word(path);
    if (word.empty()) return {};
    command += std::string(" ") + option + " " + word;
  }
  std::string root = Word(installation);
  return root.empty() ? std::string() : command + " " + root;
}

// A dry run's command is a dry run again: pasted, it changes nothing.
std::string AsRunIs(const Run& run, const std::string& command) {
  // An empty command has to stay empty, and substr below would throw on it.
  if (!run.Check || command.empty()) return command;
  // Relies on CommandOf starting with the program's name: "corvak-upgrade --backup /b /srv/x"
  // becomes "corvak-upgrade --check --backup /b /srv/x".
  return "corvak-upgrade --check" + command.substr(std::strlen("corvak-upgrade"));
}

std::string MendAndRunAgain(const Run& run) {
  return "Mend the cause above and " + RunAgain("upgrade", "", CommandLine(run));
}

}  // namespace

std::string CommandLine(const Run& run) {
  return AsRunIs(run, CommandOf({{"--backup", run.BackupDirectory},
                                 {"--restore", run.RestoreDirectory},
                                 {"--report", run.ReportFile}},
                                run.Installation));
}

// For "/b" tries "/b-2", then "/b-3" and so on. The name is only looked up, not made, so another
// program may still take it.
std::string FreshDirectoryBeside(Platform& files, const std::string& directory) {
  const std::string base = WithoutTrailingSlash(directory);
  for (int n = 2;; ++n) {
    std::string fresh = base + "-" + std::to_string(n);
    // Ends the search at 1000, whose name is returned even if it is taken.
    if (!files.HasEntry(fresh) || n == 1000) return fresh;
  }
}

// Starts a new backup, so the run's own --backup, --restore and --report are left out.
std::string NewBackupCommandLine(const Run& run, const std::string& beside) {
  return AsRunIs(run, CommandOf({{"--backup", FreshDirectoryBeside(run.Files, beside)}}, run.Installation));
}

std::string RestoreCommandLine(const Run& run, std::string_view backup) {
  return CommandOf({{"--restore", backup}}, run.Installation);
}

std::string InsideTheRootVerdict(const Run& run, std::string_view root) {
  return "nothing was changed. " + Printable(root) +
         ", a directory above this one, holds a corvak.dat: give it as the installation's root directory and " +
         RunAgain("upgrade", "",
                  CommandOf({{"--backup", run.BackupDirectory}, {"--restore", run.RestoreDirectory}}, root));
}

// `purpose` brings its own leading space: " to finish it" without a command gives "run the upgrade
// again to finish it with the same options." A command ends the text with no full stop, which
// would otherwise be pasted as part of the last path.
std::string RunAgain(std::string_view what, std::string_view purpose, std::string_view command) {
  std::string text = "run the " + std::string(what) + " again" + std::string(purpose);
  return command.empty() ? text + " with the same options." : text + ": " + std::string(command);
}

// `done` is the stamp of an interrupted step this run completed first; when there is one, the
// plain "nothing was changed" would be untrue.
std::string NothingChangedVerdict(const Run& run, std::string_view done) {
  if (done.empty()) return "nothing was changed. " + MendAndRunAgain(run);
  return "the interrupted step to " + Printable(done) + " was completed; nothing else was changed. " +
         MendAndRunAgain(run);
}

std::string StepFailedVerdict(const Run& run, std::string_view stamp, std::string_view to, bool committed) {
  // Once committed, the step is finished from its journal by the next run, so the stored stamp is
  // not named.
  if (committed) {
    return "the step to " + Printable(to) +
           " is committed but not complete: its journal corvak.jnl stays. Mend the cause above and " +
           RunAgain("upgrade", " to finish it", CommandLine(run));
  }
  return "the data files are at version " + Printable(stamp) + ": the step to " + Printable(to) + " failed. " +
         MendAndRunAgain(run);
}

std::string RestoreCompletedVerdict(const Run& run, std::string_view stamp, const std::string& restored_from) {
  if (run.Check)
    return "the data files would be at version " + Printable(stamp) +
           ": an interrupted restore would be completed and nothing upgraded.";
  // With no known backup, an installation "/srv/x" gives "/srv/x-backup", and the command then
  // names "/srv/x-backup-2" if that is free.
  return "the data files are at version " + Printable(stamp) +
         ": an interrupted restore was completed and nothing was upgraded; " +
         RunAgain("upgrade", " to upgrade them",
                  NewBackupCommandLine(run, restored_from.empty() ? run.Installation + "-backup" : restored_from));
}

std::string BackupToGoOnVerdict(const Run& run, std::string_view stamp, std::string_view backup) {
  const std::string what = run.Check ? "would be completed" : "was completed";
  return "the data files are at version " + Printable(stamp) + ": the interrupted step " + what +
         ", and nothing else was changed; the run that began it keeps its backup in " + Printable(backup) +
         ", so go on with it: " + RunAgain("upgrade", "", CommandOf({{"--backup", backup}}, run.Installation));
}

std::string OpenBackupRefusal(const Run& run, std::string_view open, std::string_view record) {
  const std::string go_on = CommandOf({{"--backup", open}}, run.Installation);
  const std::string full_record = run.Installation + "/" + std::string(record);
  // Empty when the record's path cannot be shown as it is; the line then names the record without
  // an rm command.
  const std::string remove = Word(full_record).empty() ? std::string() : "rm " + Word(full_record);
  std::string line = Printable(run.Installation) + " has an open backup in " + Printable(open);
  line +=
      go_on.empty() ? std::string(": continue it with --backup and that directory") : ": continue it with: " + go_on;
  line += "; or, to go on without a way back, remove its record ";
  line += remove.empty() ? Printable(full_record) : "with: " + remove;
  return line + "; nothing was changed.";
}

std::string OpenBackupVerdict(const Run& run, std::string_view open) {
  return "nothing was changed. The installation's backup in " + Printable(open) + " is open: " +
         RunAgain("upgrade", " with it", AsRunIs(run, CommandOf({{"--backup", open}}, run.Installation)));
}

std::string CheckVerdict(std::string_view to) {
  if (to.empty()) return "the upgrade would succeed.";
  return "the upgrade would fail at the step to " + Printable(to) + ".";
}

std::string UnknownVersionVerdict(std::string_view stamp, const std::vector<std::string>& upgraded,
                                  std::string_view current) {
  std::string list;
  for (size_t i = 0; i < upgraded.size(); ++i) {
    // Two stamps give "a and b", three give "a, b and c".
    if (i > 0) list += i + 1 == upgraded.size() ? " and " : ", ";
    list += upgraded[i];
  }
  std::string verdict = "the data files are at version " + Printable(stamp);
  // A stamp that does not parse does not count as newer and gets the general sentence below.
  if (IsNewerStamp(stamp, current))
    return verdict + ", newer than this program, which upgrades to " + std::string(current) + ".";
  return verdict + ", which this program does not upgrade; it upgrades " + list + " to " + std::string(current) + ".";
}

std::string LockedVerdict(const Run& run) {
  return "another upgrade is running in this installation; wait for it to end, then " +
         RunAgain(run.RestoreDirectory.empty() ? "upgrade" : "restore", " if it did not finish", CommandLine(run));
}

bool IsNewerStamp(std::string_view stamp, std::string_view than) {
  std::array<int, 3> a{}, b{};
  // Arrays compare number by number from the left: 1.12 is newer than 1.9, which a comparison of
  // the texts would reverse. Equal stamps, or one that does not parse, give false.
  return ParseStamp(stamp, &a) && ParseStamp(than, &b) && a > b;
}

}  // namespace corvak
