// Entering the installation: its owner's rights when run by root, and the
// lock that keeps a second run out for as long as this one lasts.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "driver/run_report.h"
#include "support/failure.h"
#include "support/platform_calls.h"

namespace corvak {

// Who a run works as: root, or the installation's owner (by a switch
// from root, or from the start), and the owner and group of the root
// directory.
struct RunUser {
  bool Root = false;
  bool SwitchedFromRoot = false;
  uint32_t Owner = 0;
  uint32_t Group = 0;
};

enum class Entry {
  kEntered,
  kHeldByAnother,  // another run holds the lock
  kFailed,         // the refusal is told; WhyFailed() gives the cause
};

class InstallationAccess {
 public:
  // Opens, locks and closes through `files`, and tells `report` why it
  // refuses.
  InstallationAccess(Platform& files, RunReport& report) : files_(files), report_(report) {}
  ~InstallationAccess();  // lets go of the lock
  InstallationAccess(const InstallationAccess&) = delete;
  InstallationAccess& operator=(const InstallationAccess&) = delete;

  // Opens `root`, the directory that holds corvak.dat. Run by root on a
  // root directory that belongs to another user, it goes on as that user
  // for good, before anything of the installation is read: whoever controls
  // the names there decides the rights. Then it locks the directory. A file
  // system that cannot lock does not stop the run.
  Entry Enter(const std::string& root);
  // Locks a directory outside the root that the run writes in, the same
  // way, until the run ends: two runs whose data paths lead to the same
  // directory never work on it at once. Tells only who holds a lock.
  Entry LockAlso(const std::string& directory);
  // Who the run works as, once entered.
  const RunUser& User() const { return user_; }
  // The cause of a failed Enter, when a call failed.
  const FailureCause& WhyFailed() const { return cause_; }

 private:
  Platform& files_;
  RunReport& report_;
  RunUser user_;
  int root_fd_ = -1;
  std::vector<int> outside_fds_;
  std::set<std::string> locked_outside_;  // by DirectoryKey
  std::vector<std::string> pinned_;       // reached through their locks' descriptors
  FailureCause cause_;
};

}  // namespace corvak
