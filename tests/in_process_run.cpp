/*
 * Runs the upgrade inside the test process and collects its status and printed text. RunInProcess
 * supplies a console report and hands over to RunWithReport. That enters the installation's root,
 * captures both streams around the run, and returns to the old directory on scope exit.
 */
#include "tests/in_process_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "driver/console_report.h"
#include "driver/upgrade_run.h"
#include "support/platform.h"

namespace corvak::test {

InDirectory::InDirectory(const std::string& directory) {
  char here[PATH_MAX];
  // If getcwd fails, saved_ stays empty and the destructor changes no directory.
  if (::getcwd(here, sizeof(here)) != nullptr) saved_ = here;
  // ADD_FAILURE marks the test failed but does not stop it.
  if (platform::ChangeDirectory(directory) != 0) ADD_FAILURE() << "cannot enter " << directory;
}

InDirectory::~InDirectory() {
  if (!saved_.empty() && platform::ChangeDirectory(saved_) != 0) std::perror("chdir");
}

RunResult RunInProcess(Platform& disk, const VersionChain& chain, const Installation& bbs, bool check,
                       const std::string& backup, const std::string& restore) {
  ConsoleReport console;
  return RunWithReport(disk, chain, bbs, {bbs.root(), check, backup, restore}, console);
}

RunResult RunWithReport(Platform& disk, const VersionChain& chain, const Installation& bbs, RunOptions options,
                        RunReport& report) {
  if (options.Directory.empty()) options.Directory = bbs.root();
  // Outlives both captures, so a failed return is reported on the test's own stderr, not in
  // Errors.
  InDirectory back_after(bbs.root());  // then back where the test was
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  RunResult result;
  result.Status = RunUpgradeWith(disk, chain, options, report);
  result.Output = testing::internal::GetCapturedStdout();
  result.Errors = testing::internal::GetCapturedStderr();
  return result;
}

}  // namespace corvak::test
