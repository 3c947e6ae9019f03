// Whole runs of the program driven in the test's own process, through a
// platform object of the test's choosing and a chain of steps it may have
// changed.
#pragma once

#include <string>

#include "driver/run_options.h"
#include "driver/run_report.h"
#include "driver/version_chain.h"
#include "support/platform_calls.h"
#include "tests/harness.h"

namespace corvak::test {

// Works in `directory` for the length of a scope. The platform's change of
// directory, which forgets the directories its walk keeps.
class InDirectory {
 public:
  explicit InDirectory(const std::string& directory);
  ~InDirectory();
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::string saved_;
};

// What the program prints and returns for a run in `bbs` with `arguments`
// ("--check", "--backup DIR", "--restore DIR"), its file calls made
// through `disk` and its steps those of `chain`. The working directory is
// the test's again afterwards.
RunResult RunInProcess(Platform& disk, const VersionChain& chain, const Installation& bbs, bool check = false,
                       const std::string& backup = "", const std::string& restore = "");
// The same, with what happens told to `report` in place of the console:
// what the program prints then is what it prints past its report.
RunResult RunWithReport(Platform& disk, const VersionChain& chain, const Installation& bbs, RunOptions options,
                        RunReport& report);

}  // namespace corvak::test
