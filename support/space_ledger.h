// In a dry run: the room the run would take, by file system, so that the
// check never says that a run fits when it would fail for lack of space.
//
// Every new file the run would make is counted in its file system's
// blocks, with an inode and its name's room in the directory, across all
// steps: a file a step replaces is counted as not freed until the run
// ends, since it may still be held open then.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/platform_calls.h"

namespace corvak {

class SpaceLedger {
 public:
  // Counts a new file of `bytes` bytes at `path`, asking `files` what file
  // system holds it and what that has free.
  void CountNewFile(Platform& files, const std::string& path, uint64_t bytes);

  // After the dry run's steps: whether what was counted fits what each
  // file system has free, and the largest file the file-size limit. Gives
  // a line for each that does not fit, and a warning where it fits with
  // less than a twentieth and 64 blocks to spare.
  struct Verdict {
    std::vector<std::string> Shortfalls;
    std::vector<std::string> Warnings;
    // For each file system: "about N KiB needed of M KiB free on the file
    // system of DIR".
    std::vector<std::string> Needs;
  };
  Verdict CountedFilesFit(Platform& files) const;

 private:
  struct FileSystemNeed {
    std::string Directory;  // the first directory counted on it
    platform::FreeSpace Free;
    bool Known = false;  // whether Free could be asked
    uint64_t Blocks = 0;
    uint64_t EntryBytes = 0;
    uint64_t Inodes = 0;
  };

  mutable std::mutex mutex_;
  std::map<uint64_t, FileSystemNeed> needs_;  // by file system
  std::string largest_file_;
  uint64_t largest_bytes_ = 0;
};

}  // namespace corvak
