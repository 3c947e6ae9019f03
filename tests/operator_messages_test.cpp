// What the operator reads on standard error: for each failure, the full
// path and the reason, then where the data stand and what to do; warnings
// for what the run skips; and a line when a signal stops the run. Standard
// output keeps its own lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/harness.h"
#include "tests/strace.h"

namespace corvak::test {
namespace {

const std::string kStepFailed =
    "corvak-upgrade: the data files are at version 1.12 A37: the step to 1.12 A39 failed. Mend the cause above and "
    "run the upgrade again: corvak-upgrade ROOT\n";

std::string Replaced(std::string text, const std::string& mark, const std::string& by) {
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
    text.replace(at, mark.size(), by);
  return text;
}

TEST(StandardError, EachFailureSaysWhereWhyAndWhatNext) {
  struct Case {
    const char* name;
    const char* prepare;  // shell commands in the root, before the run
    const char* arguments;
    bool as_owner;  // run as the installation's owner, who is not root
    int status;
    const char* output;  // a line standard output holds
    std::string errors;  // all of standard error, ROOT for the root's full path
  };
  const Case cases[] = {
      {"sound data", "true", "", false, 0, "Updating Event records to 1.12 : Success\n",
       "corvak-upgrade: ROOT upgraded from 1.12 A37 to 1.12 A39 as user root in T s: 6 users, 2 message bases, 2 "
       "file bases; 6 files replaced, 0 created, 0 removed\n"},
      {"a file the owner may not read", "chmod 000 data/servers.dat", "", true, 2,
       "Updating Server records to 1.12 : UNABLE TO OPEN DATA FILE\n",
       kUnseenLine + "corvak-upgrade: ROOT/data/servers.dat: Permission denied\n" + kStepFailed},
      {"the same in a dry run", "chmod 000 data/servers.dat", "--check", true, 2,
       "Updating Server records to 1.12 : UNABLE TO OPEN DATA FILE\n",
       kUnseenLine + "corvak-upgrade: ROOT/data/servers.dat: Permission denied\n"
                     "corvak-upgrade: the upgrade would fail at the step to 1.12 A39.\n"},
      {"an immutable file", "chattr +i data/mbases.dat", "", false, 2, "UNABLE TO WRITE MBASES.DAT\n",
       "corvak-upgrade: ROOT/data/mbases.dat: an immutable or append-only file\n" + kStepFailed},
      {"a short corvak.dat", "truncate -s 5 corvak.dat", "", false, 1,
       "Error opening CORVAK.DAT run this in root Corvak directory\n",
       "corvak-upgrade: ROOT/corvak.dat: shorter than its header\n"
       "corvak-upgrade: nothing was changed. Mend the cause above and run the upgrade again: corvak-upgrade ROOT\n"},
      {"a corvak.dat the owner may not read", "chmod 000 corvak.dat", "", true, 1,
       "Error opening CORVAK.DAT run this in root Corvak directory\n",
       "corvak-upgrade: ROOT/corvak.dat: Permission denied\n"
       "corvak-upgrade: nothing was changed. Mend the cause above and run the upgrade again: corvak-upgrade ROOT\n"},
      {"no corvak.dat", "rm corvak.dat", "", false, 1, "Error opening CORVAK.DAT run this in root Corvak directory\n",
       "corvak-upgrade: ROOT/corvak.dat: No such file or directory\n"
       "corvak-upgrade: nothing was changed. Mend the cause above and run the upgrade again, in the installation's "
       "root directory (the one that holds corvak.dat).\n"},
      {"data newer than the program", "printf '\\0071.13 A2' | dd of=corvak.dat conv=notrunc 2>/dev/null", "", false, 1,
       "Data file version not recognised: nothing was changed.\n",
       "corvak-upgrade: Data file version not recognised: nothing was changed.\n"
       "corvak-upgrade: the data files are at version 1.13 A2, newer than this program, which upgrades to 1.12 "
       "A39.\n"},
      {"a version it does not know", "printf '\\0071.11 A5' | dd of=corvak.dat conv=notrunc 2>/dev/null", "", false, 1,
       "Data file version not recognised: nothing was changed.\n",
       "corvak-upgrade: Data file version not recognised: nothing was changed.\n"
       "corvak-upgrade: the data files are at version 1.11 A5, which this program does not upgrade; it upgrades "
       "1.10 A11, 1.12 A3, 1.12 A19 and 1.12 A37 to 1.12 A39.\n"},
      {"an empty data directory", "rm data/users.dat data/mbases.dat data/fbases.dat", "", false, 1,
       "is missing or empty; nothing was changed.\n",
       "corvak-upgrade: The data directory ROOT/data is missing or empty; nothing was changed.\n"
       "corvak-upgrade: nothing was changed. Mend the cause above and run the upgrade again: corvak-upgrade ROOT\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Installation bbs;
    bbs.Generate("1.12 A37", kTwoBaseOptions);
    if (c.as_owner) bbs.GiveTo(4242, 4242);
    RunResult prepared = Shell("cd '" + bbs.root() + "' && " + c.prepare);
    ASSERT_EQ(prepared.Status, 0) << "cannot prepare the case (chattr on this file system?)";
    RunResult run = c.as_owner ? bbs.RunAs(4242, 4242, "", "", c.arguments) : bbs.Run("", c.arguments);
    Shell("chattr -i '" + bbs.root() + "/data/mbases.dat' 2>/dev/null");
    EXPECT_EQ(run.Status, c.status) << run.Output;
    EXPECT_NE(run.Output.find(c.output), std::string::npos) << run.Output;
    EXPECT_EQ(UnseenMasked(TimeMasked(run.Errors)),
              Replaced(c.errors, "ROOT", std::filesystem::canonical(bbs.root()).string()));
  }
}

// A run that changed files ends with one line that tells what it did: the
// versions, the user, the users and bases, each file once however many
// steps changed it, and the way back; a run that failed after committing
// steps says where it stopped; a restore, what it put back and removed.
TEST(StandardError, TheRunEndsWithASummary) {
  Installation bbs, place;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  const std::string root = std::filesystem::canonical(bbs.root()).string();
  const std::string backup = std::filesystem::canonical(place.root()).string() + "/backup";
  RunResult upgrade = bbs.Run("", "--backup '" + backup + "'");
  ASSERT_EQ(upgrade.Status, 0) << upgrade.Errors;
  EXPECT_EQ(TimeMasked(upgrade.Errors),
            "corvak-upgrade: the backup in " + backup + " keeps 15 files as they were before the upgrade; " +
                "corvak-upgrade --restore " + backup + " " + root + " puts them back.\n" + "corvak-upgrade: " + root +
                " upgraded from 1.10 A11 to 1.12 A39 as user root in T s: 6 users, 2 message bases, 2 file bases; 15 "
                "files replaced, 2 created, 0 removed; backup in " +
                backup + " (go back: corvak-upgrade --restore " + backup + " " + root + ")\n");
  RunResult restore = bbs.Run("", "--restore '" + backup + "'");
  ASSERT_EQ(restore.Status, 0) << restore.Errors;
  EXPECT_EQ(TimeMasked(restore.Errors), "corvak-upgrade: " + root + " restored to 1.10 A11 from the backup in " +
                                            backup + " as user root in T s: 15 files replaced, 0 created, 2 removed\n");

  // The four scan files of the step that commits, and corvak.dat, which
  // the failing step puts in place at once.
  Installation failing;
  failing.Generate("1.12 A19", kTwoBaseOptions);
  ASSERT_EQ(Shell("chattr +i '" + failing.Path("data/mbases.dat") + "'").Status, 0);
  RunResult failed = failing.Run();
  Shell("chattr -i '" + failing.Path("data/mbases.dat") + "'");
  const std::string failing_root = std::filesystem::canonical(failing.root()).string();
  EXPECT_EQ(failed.Status, 2);
  EXPECT_EQ(TimeMasked(failed.Errors),
            "corvak-upgrade: " + failing_root + "/data/mbases.dat: an immutable or append-only file\n" +
                "corvak-upgrade: " + failing_root +
                " upgraded from 1.12 A19 to 1.12 A37, then the step to 1.12 A39 failed, as user root in T s: 6 "
                "users, 2 message bases, 2 file bases; 5 files replaced, 0 created, 0 removed\n" +
                Replaced(kStepFailed, "ROOT", failing_root));
}

// What a terminal shows of `typescript`: each backspace moves back one
// column, each character overwrites the one there, and a line's trailing
// blanks are dropped.
std::string Screen(const std::string& typescript) {
  std::string screen, line;
  size_t at = 0;
  for (char c : typescript) {
    if (c == '\r') continue;  // only before a line feed, as the test checks
    if (c == '\n') {
      while (!line.empty() && line.back() == ' ') line.pop_back();
      screen += line + "\n";
      line.clear();
      at = 0;
    } else if (c == '\b') {
      if (at > 0) --at;
    } else {
      if (at < line.size()) line[at] = c;
      else line.push_back(c);
      ++at;
    }
  }
  return screen + line;
}

// On a terminal each conversion's progress is drawn after its label and
// erased before the next line, so that the screen ends as a log does;
// standard error that is a pipe or a file gets none of it.
TEST(StandardError, ProgressIsDrawnOnATerminalOnly) {
  Installation bbs, copy;
  bbs.Generate("1.10 A11", kTwoBaseOptions);
  CopyInstallation(bbs, copy);
  RunResult logged = copy.Run();
  ASSERT_EQ(logged.Status, 0);
  EXPECT_EQ(logged.Errors.find('\b'), std::string::npos);
  EXPECT_EQ(logged.Output.find('\b'), std::string::npos);
  if (Shell("script -qec true /dev/null").Status != 0) {
    std::printf("[ skipped  ] script(1) cannot open a pseudo-terminal here\n");
    GTEST_SKIP() << "no pseudo-terminal";
  }
  RunResult shown = Shell("cd '" + bbs.root() + "' && script -qec '" CORVAK_UPGRADE_PATH "' /dev/null");
  ASSERT_EQ(shown.Status, 0) << shown.Output;
  const std::string& typescript = shown.Output;
  // Each count says what it counts; a step's commit says so while it lasts.
  EXPECT_NE(typescript.find("Updating Lastread pointers: 1.10 -> 1.12 : 1 of 2 lastread files"), std::string::npos)
      << typescript;
  EXPECT_NE(typescript.find(" of 6 records\b"), std::string::npos) << "the users' records" << typescript;
  EXPECT_NE(typescript.find("committing\b"), std::string::npos) << typescript;
  for (size_t cr = typescript.find('\r'); cr != std::string::npos; cr = typescript.find('\r', cr + 1))
    EXPECT_EQ(typescript[cr + 1], '\n') << "a carriage return that is no line end";
  const std::string root = std::filesystem::canonical(copy.root()).string();
  const std::string shown_root = std::filesystem::canonical(bbs.root()).string();
  EXPECT_EQ(TimeMasked(Screen(typescript)), Replaced(TimeMasked(logged.Output + logged.Errors), root, shown_root));

  // A restore counts the files it puts back, then says it commits.
  Installation restored, place;
  restored.Generate("1.10 A11", kTwoBaseOptions);
  const std::string backup = place.Path("backup");
  ASSERT_EQ(restored.Run("", "--backup '" + backup + "'").Status, 0);
  RunResult restore = Shell("cd / && script -qec \"'" CORVAK_UPGRADE_PATH "' --restore '" + backup + "' '" +
                            restored.root() + "'\" /dev/null");
  ASSERT_EQ(restore.Status, 0) << restore.Output;
  EXPECT_NE(restore.Output.find("1 of 15 files\b"), std::string::npos) << restore.Output;
  EXPECT_NE(restore.Output.find("committing"), std::string::npos) << restore.Output;
}

// With standard output sent to a log, the terminal keeps the refusal's own
// line; a log of both streams holds it once.
TEST(StandardError, StandsAloneWhenStandardOutputGoesToAFile) {
  Installation bbs;
  bbs.Generate("1.12 A37", kTwoBaseOptions);
  ASSERT_EQ(Shell("cd '" + bbs.root() + "' && rm data/users.dat data/mbases.dat data/fbases.dat").Status, 0);
  const std::string root = std::filesystem::canonical(bbs.root()).string();
  const std::string refusal = "The data directory " + root + "/data is missing or empty; nothing was changed.\n";
  RunResult apart = bbs.Run("", "> upgrade.log");
  EXPECT_EQ(apart.Status, 1);
  EXPECT_EQ(apart.Errors, "corvak-upgrade: " + refusal +
                              "corvak-upgrade: nothing was changed. Mend the cause above and run the upgrade again: "
                              "corvak-upgrade " +
                              root + "\n");
  EXPECT_NE(ReadText(bbs.Path("upgrade.log")).find(refusal), std::string::npos);
  RunResult together = bbs.Run("", "> both.log 2>&1");
  EXPECT_EQ(together.Status, 1);
  const std::string both = ReadText(bbs.Path("both.log"));
  EXPECT_NE(both.find(refusal), std::string::npos) << both;
  EXPECT_EQ(both.find("corvak-upgrade: The data directory"), std::string::npos) << both;
}

// Run from a directory inside the installation, the run names the root
// above it that holds corvak.dat, and the command it gives, pasted
// anywhere, upgrades the installation.
TEST(StandardError, ARunFromInsideTheInstallationNamesItsRoot) {
  Installation bbs;
  bbs.Generate("1.12 A37", kTwoBaseOptions);
  const std::string root = std::filesystem::canonical(bbs.root()).string();
  RunResult run = Shell("cd '" + bbs.Path("data") + "' && '" CORVAK_UPGRADE_PATH "' 2>&1 >/dev/null");
  EXPECT_EQ(run.Status, 1) << run.Output;
  const std::string said = "corvak-upgrade: nothing was changed. " + root +
                           ", a directory above this one, holds a corvak.dat: give it as the installation's root "
                           "directory and run the upgrade again: ";
  ASSERT_NE(run.Output.find(said), std::string::npos) << run.Output;
  const std::string command = run.Output.substr(run.Output.find(said) + said.size());
  EXPECT_EQ(command, "corvak-upgrade " + root + "\n");
  RunResult pasted = Shell("cd / && '" CORVAK_UPGRADE_PATH "'" + command.substr(std::string("corvak-upgrade").size()));
  EXPECT_EQ(pasted.Status, 0) << pasted.Output;
}

// A scan file that its directory refuses, where the base had none to lose,
// is skipped; standard error names each.
TEST(StandardError, WhatARunSkipsIsAWarning) {
  Installation bbs;
  bbs.Generate("1.12 A19", kTwoBaseOptions);
  bbs.GiveTo(4242, 4242);
  ASSERT_EQ(Shell("cd '" + bbs.root() + "' && rm msgs/*.scn && chmod 555 msgs").Status, 0);
  RunResult run = bbs.RunAs(4242, 4242);
  EXPECT_EQ(run.Status, 0) << run.Output;
  EXPECT_NE(run.Output.find("Updating Msg/File scan settings to 1.12 : CANNOT CREATE NEW SCAN FILE\n"),
            std::string::npos)
      << run.Output;
  std::string root = std::filesystem::canonical(bbs.root()).string();
  EXPECT_EQ(UnseenMasked(TimeMasked(run.Errors)),
            kUnseenLine + "corvak-upgrade: warning: " + root + "/msgs/msgbase1.newscn: Permission denied\n" +
                "corvak-upgrade: warning: " + root + "/msgs/msgbase2.newscn: Permission denied\n" +
                "corvak-upgrade: " + root +
                " upgraded from 1.12 A19 to 1.12 A39 as user 4242 in T s: 6 users, 2 message bases, 2 file bases; 8 "
                "files replaced, 0 created, 0 removed\n");
}

// SIGINT, SIGTERM and SIGHUP stop the run with a line that names the
// signal, says where the data stand and what to do, and end it by that
// signal; it speaks of finishing a step only where one is committed. The
// next run finishes the work.
TEST(StandardError, AStoppedRunSaysSoAndEndsByTheSignal) {
  Installation original;
  original.Generate("1.10 A11", kTwoBaseOptions);
  Installation reference;
  CopyInstallation(original, reference);
  ASSERT_EQ(reference.Run().Status, 0);
  struct Case {
    const char* signal;
    int number;
    const char* arguments;
    const char* line;
    bool in_commit = false;  // at the removal of the first step's journal
  };
  const Case cases[] = {
      {"SIGINT", 2, "",
       "corvak-upgrade: stopped by SIGINT; the data files are at version 1.10 A11; run the upgrade "
       "again to go on: "},
      {"SIGTERM", 15, "",
       "corvak-upgrade: stopped by SIGTERM; the data files are at version 1.10 A11; run the "
       "upgrade again to go on: "},
      {"SIGHUP", 1, "",
       "corvak-upgrade: stopped by SIGHUP; the data files are at version 1.10 A11; run the upgrade "
       "again to go on: "},
      {"SIGINT", 2, "",
       "corvak-upgrade: stopped by SIGINT; the step to 1.12 A3 is committed but not complete; run "
       "the upgrade again to finish it: ",
       true},
      {"SIGTERM", 15, "--check", "corvak-upgrade: stopped by SIGTERM; nothing was changed.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.signal) + " " + c.arguments);
    Installation bbs;
    CopyInstallation(original, bbs);
    auto before = bbs.Snapshot();
    // At a rename in a run, at a file's open in a dry run, which makes none;
    // on one processor, where every open is the main thread's.
    std::string at = *c.arguments == '\0' ? "renameat:signal=" + std::string(c.signal) + ":when=3"
                                          : "openat:signal=" + std::string(c.signal) + ":when=30";
    if (c.in_commit) at = "unlinkat:signal=" + std::string(c.signal) + ":when=1 -P corvak.jnl";
    RunResult run = bbs.Run(PinnedStrace(1) + "-o /dev/null -e inject=" + at, c.arguments);
    EXPECT_EQ(run.Status, 128 + c.number) << run.Output;
    std::string line = c.line;
    if (line.ends_with(": ")) line += "corvak-upgrade " + std::filesystem::canonical(bbs.root()).string() + "\n";
    EXPECT_EQ(run.Errors.substr(0, line.size()), line) << run.Errors;
    if (*c.arguments != '\0') {
      EXPECT_TRUE(bbs.Snapshot() == before);
      continue;
    }
    EXPECT_EQ(bbs.Run().Status, 0);
    EXPECT_TRUE(bbs.Snapshot() == reference.Snapshot());
  }
}

// On a terminal that shows both streams, a stop in the middle of a
// conversion takes its progress off and writes the stop line on a line of
// its own, never after the label or a count.
TEST(StandardError, AStopOnATerminalWritesItsLineOnALineOfItsOwn) {
  if (Shell("command -v script >/dev/null && command -v strace >/dev/null").Status != 0) {
    std::printf("[ note     ] script(1) or strace is not here; skipped\n");
    GTEST_SKIP();
  }
  const std::string options = "--users 20 --msg-bases 40 --file-bases 2 --lastreads 5 --listing 5";
  // Which open, on the one processor the run is pinned to, is that of the
  // twentieth base's lastread file: a twin run, traced.
  Installation twin;
  twin.Generate("1.10 A11", options);
  const std::string trace = twin.root() + ".trace";
  ASSERT_EQ(twin.Run(PinnedStrace(1) + "-o '" + trace + "' -e trace=openat").Status, 0);
  int open = 0, twentieth = 0;
  for (const TracedCall& call : ReadTrace(trace)) {
    ++open;
    if (call.Text.find("msgbase20.jlr\"") != std::string::npos) {
      twentieth = open;
      break;
    }
  }
  std::remove(trace.c_str());
  ASSERT_GT(twentieth, 0);
  Installation bbs;
  bbs.Generate("1.10 A11", options);
  // Each read slowed, so that the progress is drawn before the stop.
  const std::string run =
      PinnedStrace(1) +
      "-o /dev/null -e inject=read:delay_enter=20000 -e inject=openat:signal=SIGINT:when=" + std::to_string(twentieth) +
      " '" CORVAK_UPGRADE_PATH "' '" + bbs.root() + "'";
  RunResult shown = Shell("cd / && script -qefc \"" + run + "\" /dev/null");
  const size_t stop = shown.Output.find("corvak-upgrade: stopped by SIGINT; the data files are at version 1.10 A11");
  ASSERT_NE(stop, std::string::npos) << shown.Output;
  const size_t label = shown.Output.rfind("Updating Lastread pointers: 1.10 -> 1.12 : ", stop);
  ASSERT_NE(label, std::string::npos) << shown.Output;
  // After the label: counts each drawn over the last, then all of it taken
  // off (backspaces, blanks, backspaces), then the line's end.
  std::string after = shown.Output.substr(label, stop - label);
  ASSERT_TRUE(after.ends_with("\r\n")) << after;
  after.resize(after.size() - 2);
  size_t erased = after.size();
  while (erased > 0 && (after[erased - 1] == '\b' || after[erased - 1] == ' ')) --erased;
  const std::string tail = after.substr(erased);
  EXPECT_EQ(std::count(tail.begin(), tail.end(), ' ') * 2, std::count(tail.begin(), tail.end(), '\b'))
      << "the count is left on the screen: " << after;
}

}  // namespace
}  // namespace corvak::test
