/*
 * Adds up what new files would take on each file system and compares the sums with what is free.
 * CountNewFile finds the file system by the file's directory and adds to its entry in needs_;
 * CountedFilesFit turns the entries into lines of text. Both hold mutex_, but a verdict covers
 * only what was counted before it, so the counting has to be finished first.
 */
#include "support/space_ledger.h"

#include "support/platform.h"
#include "support/text.h"

namespace corvak {

namespace {

// Room for one directory entry beside its name (ext4's is 8 bytes and a
// rounding to 4).
constexpr uint64_t kEntryBytes = 12;

// Rounds up: with blocks of 4096, 4097 bytes take 2 and 0 bytes take none. block_size must not be
// 0.
uint64_t Blocks(uint64_t bytes, uint64_t block_size) { return (bytes + block_size - 1) / block_size; }

uint64_t KiB(uint64_t blocks, uint64_t block_size) { return (blocks * block_size + 1023) / 1024; }

}  // namespace

void SpaceLedger::CountNewFile(Platform& files, const std::string& path, uint64_t bytes) {
  std::string directory = DirectoryOf(path);
  uint64_t id = files.FileSystemId(directory);
  // A directory the run would make is on its parent's file system.
  for (int up = 0; id == 0 && up < 8 && directory != DirectoryOf(directory); ++up) {
    directory = DirectoryOf(directory);
    id = files.FileSystemId(directory);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Free space is asked for only with the first file on a file system, so all its files are held
  // against one figure.
  auto [need, fresh] = needs_.try_emplace(id);
  if (fresh) {
    need->second.Directory = files.FullPath(directory + "/");
    need->second.Known = files.FreeSpaceOf(directory, &need->second.Free).Ok();
  }
  FileSystemNeed& counted = need->second;
  counted.Blocks += Blocks(bytes, counted.Free.BlockSize);
  // "msgs/x.dat" in "msgs" adds 12 + 10 - 4 = 18 bytes, the slash included.
  counted.EntryBytes += kEntryBytes + path.size() - directory.size();
  counted.Inodes += 1;
  if (bytes > largest_bytes_) {
    largest_bytes_ = bytes;
    largest_file_ = path;
  }
}

SpaceLedger::Verdict SpaceLedger::CountedFilesFit(Platform& files) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Verdict verdict;
  for (const auto& [id, need] : needs_) {
    if (!need.Known) continue;
    const uint64_t block = need.Free.BlockSize;
    const uint64_t blocks = need.Blocks + Blocks(need.EntryBytes, block);
    const std::string where = Printable(need.Directory);
    verdict.Needs.push_back("about " + std::to_string(KiB(blocks, block)) + " KiB needed of " +
                            std::to_string(KiB(need.Free.FreeBlocks, block)) + " KiB free on the file system of " +
                            where);
    if (blocks > need.Free.FreeBlocks) {
      verdict.Shortfalls.push_back("Not enough free space on the file system of " + where + ": about " +
                                   std::to_string(KiB(blocks, block)) + " KiB needed, " +
                                   std::to_string(KiB(need.Free.FreeBlocks, block)) + " KiB free.");
    } else if (blocks + blocks / 20 + 64 > need.Free.FreeBlocks) {
      // With 1000 blocks needed the bound is 1000 + 50 + 64 = 1114, so 1000 to 1113 free blocks
      // give a warning.
      verdict.Warnings.push_back("the file system of " + where + " may be too small: about " +
                                 std::to_string(KiB(blocks, block)) + " KiB needed, " +
                                 std::to_string(KiB(need.Free.FreeBlocks, block)) + " KiB free.");
    }
    if (need.Free.CountsInodes && need.Inodes > need.Free.FreeInodes) {
      verdict.Shortfalls.push_back("Not enough free inodes on the file system of " + where + ": " +
                                   std::to_string(need.Inodes) + " needed, " + std::to_string(need.Free.FreeInodes) +
                                   " free.");
    }
  }
  // If the largest file is within the limit, so are the others. This holds even where the free
  // space is not known.
  if (largest_bytes_ > platform::FileSizeLimit()) {
    verdict.Shortfalls.push_back("The new file " + Printable(files.FullPath(largest_file_)) + " would be " +
                                 std::to_string(largest_bytes_) + " bytes, more than the file-size limit of " +
                                 std::to_string(platform::FileSizeLimit()) + " bytes.");
  }
  return verdict;
}

}  // namespace corvak
