/*
 * Turns the arguments of a run into a CommandLine and builds the texts that --help and --version
 * call for. Parsing is one pass from left to right that stops at the first error, followed by a
 * check of options that exclude each other. Nothing is printed and no path is looked up here:
 * errors and texts go back to the caller as strings.
 */
#include "driver/command_line.h"

#include "records/data_versions.h"

namespace corvak {

// Returns false with one line in `*error`, without a newline; what was parsed before the error
// stays in `*line`, so the result must be tested before Help or Version is. Neither of those ends
// the parse: "--help --bogus" still fails. Backup, Restore and Report must be empty on entry,
// since a non-empty one counts as already given.
bool ParseCommandLine(int argc, const char* const* argv, CommandLine* line, std::string* error) {
  bool options_ended = false;
  // Kept apart from the string, so that a value the caller put in Directory beforehand does not
  // count as a name given. With no DIR, that value stays.
  bool have_directory = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!options_ended && arg == "--") {
      // From here on a name may begin with a dash: "-- -old" gives the directory "-old", and a
      // second "--" is itself a name.
      options_ended = true;
    } else if (!options_ended && (arg == "-h" || arg == "--help")) {
      line->Help = true;
    } else if (!options_ended && arg == "--version") {
      line->Version = true;
    } else if (!options_ended && arg == "--check") {
      line->Run.Check = true;
    } else if (!options_ended && (arg == "--backup" || arg == "--restore" || arg == "--report")) {
      // A reference to the field itself, so the checks and the assignment below serve all three
      // options.
      std::string& dir = arg == "--backup"    ? line->Run.Backup
                         : arg == "--restore" ? line->Run.Restore
                                              : line->Run.Report;
      const char* what = arg == "--report" ? " file" : " directory";
      // Must come before `argv[++i]`, which would otherwise step past the last argument. A final
      // "--report" gives "option --report needs a file".
      if (i + 1 == argc) {
        *error = "option " + arg + " needs a" + what;
        return false;
      }
      if (!dir.empty()) {
        *error = "more than one " + arg + what;
        return false;
      }
      // Taken as it stands, even with a leading dash; the increment keeps the loop from reading it
      // again as DIR.
      dir = argv[++i];
      // An empty value would look like an option not given, both to the duplicate test above and
      // to the check after the loop.
      if (dir.empty()) {
        *error = "the " + arg.substr(2) + what + " is empty";
        return false;
      }
    } else if (!options_ended && arg.size() > 1 && arg[0] == '-') {
      *error = "unknown option " + arg;
      return false;
    } else if (arg.empty()) {
      // An unset variable in a script, not the current directory.
      *error = "the installation directory is empty";
      return false;
    } else if (have_directory) {
      *error = "more than one installation directory: " + line->Run.Directory + " and " + arg;
      return false;
    } else {
      // A lone "-" also arrives here, as the option test wants more than one character.
      line->Run.Directory = arg;
      have_directory = true;
    }
  }
  // Done after the loop, so the order of the two options does not matter.
  if (!line->Run.Backup.empty() && !line->Run.Restore.empty()) {
    *error = "--backup and --restore cannot be given together";
    return false;
  }
  return true;
}

// The exit statuses listed here must be kept in step with what the run returns.
std::string UsageText() {
  return "Usage: corvak-upgrade [--check] [--backup BACKUP | --restore BACKUP] [--report FILE] [DIR]\n"
         "       corvak-upgrade --help | --version\n"
         "\n"
         "Upgrades, in place, the data files of the Corvak BBS installation whose\n"
         "root directory (the one that holds corvak.dat) is DIR, or the current\n"
         "directory, from data version 1.10 A11 or later to " +
         std::string(kCurrentVersion) +
         ".\n"
         "Stop the BBS, and anything else that writes its files, before an upgrade\n"
         "or a restore: a run refuses while another process has the installation's\n"
         "files open or works in its directories, and a step fails, keeping what was\n"
         "written, when another program changes a file the step would replace.\n"
         "\n"
         "Options:\n"
         "  --check      report what the upgrade would change and what would stop it,\n"
         "               and change nothing\n"
         "  --backup BACKUP\n"
         "               keep in the directory BACKUP every file the upgrade replaces\n"
         "               or removes, as it was, and note every file it creates, which\n"
         "               a restore removes (BACKUP is made if missing; a later run with\n"
         "               the same BACKUP continues it until it is finished or restored)\n"
         "  --restore BACKUP\n"
         "               put the installation back as it was before the upgrade that\n"
         "               kept BACKUP; what the BBS changed since is lost\n"
         "  --report FILE\n"
         "               write every event of the run to FILE as it happens, one JSON\n"
         "               object a line, for a script to read (see the manual page)\n"
         "  -h, --help   show this text\n"
         "  --version    show the program's name and the data version it upgrades to\n"
         "\n"
         "Exit status, and what to do:\n"
         "  0   the data is at " +
         std::string(kCurrentVersion) +
         " (with --check: the upgrade would get it there), or\n"
         "      --restore put it back\n"
         "  1   nothing was upgraded, because of the installation's state or set-up:\n"
         "      corvak.dat cannot be opened or is too short, its data version is\n"
         "      unknown, the installation cannot be entered, it refused what another\n"
         "      user controls, another process that uses the installation, or a\n"
         "      backup directory it may not use or continue;\n"
         "      nothing was changed. Or a run without --restore completed an\n"
         "      interrupted restore; run it again, with a new BACKUP, to upgrade\n"
         "  2   a step or a restore failed (or would fail), or a journal or a backup\n"
         "      is damaged; before its journal nothing was changed, after it the\n"
         "      next run finishes it; mend the cause and run again\n"
         "  3   another run holds a lock this one needs (the installation, or the\n"
         "      backup directory); wait for it to end and run again\n"
         "  64  the command line is wrong\n"
         "A stopped upgrade or restore is finished by the next run, with the same\n"
         "options; the last line on standard error gives the command.\n";
}

std::string VersionText() { return "corvak-upgrade " + std::string(kCurrentVersion) + "\n"; }

}  // namespace corvak
