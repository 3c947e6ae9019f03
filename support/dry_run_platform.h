// The dry run's file calls: everything is read as always, and every change
// is answered as it would go without being made.
//
// A new file is not made but checked (no directory at its name, a directory
// to hold it that this process may write), and the null device takes its
// writes; the file it would be is counted in the space ledger when it is
// closed, and has an identity of its own from then on, which a rename
// carries to its new name. Removals and renames only walk to their
// directories, and a hard link succeeds where both names are on one file
// system; a directory it would make takes the files made in it; writes to other files, owner and mode changes and
// flushes do nothing and succeed.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "support/platform_calls.h"
#include "support/space_ledger.h"

namespace corvak {

class DryRunPlatform final : public PlatformWrapper {
 public:
  explicit DryRunPlatform(Platform& target) : PlatformWrapper(target) {}

  // After the steps: whether what they would make fits (see SpaceLedger).
  SpaceLedger::Verdict CountedFilesFit() { return ledger_.CountedFilesFit(target()); }
  // The bytes the run's reads gave, and those it would have written.
  uint64_t BytesRead() const { return bytes_read_; }
  uint64_t BytesWritten() const { return bytes_written_; }

  platform::CallResult CreateNew(const std::string& name, int* fd) override;
  platform::CallResult Close(int fd) override;
  platform::CallResult Read(int fd, void* buf, size_t n, size_t* got) override;
  platform::CallResult Write(int fd, const void* buf, size_t n) override;
  platform::CallResult CopyAttributes(int, const platform::OpenedFile*, int, bool, bool, uint32_t) override { return {}; }
  platform::CallResult GiveDefaultMode(int) override { return {}; }
  platform::CallResult GiveAttributes(int, const platform::FileAttributes&) override { return {}; }
  platform::CallResult StartWriteBack(int) override { return {}; }
  platform::CallResult FlushFile(int) override { return {}; }
  platform::CallResult Unlink(const std::string& name) override;
  platform::CallResult Rename(const std::string& from, const std::string& to) override;
  platform::CallResult IdentityOf(const std::string& name, platform::FileIdentity* identity) override;
  platform::CallResult FlushFileSystem(int) override { return {}; }
  platform::CallResult FlushFileSystemOf(const std::string& path) override;
  platform::CallResult FlushDirectory(const std::string& path) override;
  platform::CallResult MakePrivateDirectory(const std::string& path) override;
  platform::CallResult HardLink(const std::string& existing, const std::string& link) override;
  // No clone is made, so that a copy's writes are counted.
  platform::CallResult CloneData(int, int) override { return platform::FailureOfErrno(EOPNOTSUPP); }
  platform::CallResult MakeLink(const std::string&, const std::string& name) override { return Reach(name); }

 private:
  struct StandIn {
    std::string Name;
    uint64_t Bytes = 0;
  };

  std::mutex mutex_;  // conversions make files on several threads at once
  // Whether `name` lies in a directory this dry run would have made.
  bool InMadeDirectory(const std::string& name);
  // ReachParentOf, for a name in a made directory too.
  platform::CallResult Reach(const std::string& name);

  std::set<std::string> made_directories_;
  std::map<int, StandIn> open_;                         // by descriptor
  std::map<std::string, platform::FileIdentity> made_;  // by name
  uint64_t files_made_ = 0;
  std::atomic<uint64_t> bytes_read_{0}, bytes_written_{0};
  SpaceLedger ledger_;
};

}  // namespace corvak
