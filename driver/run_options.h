// What the command line asks of a run.
#pragma once

#include <string>

namespace corvak {

struct RunOptions {
  std::string Directory;  // the installation's root; "" for the current directory
  bool Check = false;     // a dry run: report, change nothing
  std::string Backup;     // --backup DIR, as given
  std::string Restore;    // --restore DIR, as given
  std::string Report{};   // --report FILE, as given: where a script's report goes
};

}  // namespace corvak
