// A stand-in for the real file system that fails chosen calls, for tests
// that drive the step commit and the conversions in this process: the nth
// call of all (or from the nth on, as if the machine had stopped there),
// counted over every thread. After a stop, DropUnflushed() takes away what
// a crash would: the data of every file written since its last flush.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "support/platform_calls.h"

namespace corvak::test {

class FaultInjectingPlatform final : public PlatformWrapper {
 public:
  FaultInjectingPlatform() : PlatformWrapper(PosixPlatform()) {}

  // Fails call `nth` (from 1) with an I/O error; with `stop`, that call and
  // every one after it.
  void FailAt(long nth, bool stop = false) {
    fail_at_ = nth;
    stop_ = stop;
  }
  // Whether a call was failed.
  bool Failed() const { return failed_; }
  // The system's reason a failed call gave: "No space left on device" for
  // a write, "Input/output error" for any other.
  std::string FailedReason() const;
  // Cuts every file that was written since it was last flushed (by its own
  // flush or its file system's) to nothing, as a crash may leave it.
  void DropUnflushed();

  int OpenExisting(const std::string& name, uint8_t mode, int* fd) override;
  int CreateNew(const std::string& name, int* fd) override;
  int Close(int fd) override;
  int Read(int fd, void* buf, size_t n, size_t* got) override;
  int Write(int fd, const void* buf, size_t n) override;
  int Seek(int fd, int64_t offset) override;
  int Tell(int fd, int64_t* offset) override;
  int FileSize(int fd, int64_t* size) override;
  int CopyAttributes(int model_fd, int fd, bool with_extended, uint32_t clear_bits) override;
  int GiveDefaultMode(int fd) override;
  int StartWriteBack(int fd) override;
  int FlushFile(int fd) override;
  int Unlink(const std::string& name) override;
  int Rename(const std::string& from, const std::string& to) override;
  int HoldIfRegularFile(const std::string& name) override;
  bool HasEntry(const std::string& name) override;
  int IdentityOf(const std::string& name, platform::FileIdentity* identity) override;
  int ReadRegularFile(const std::string& name, size_t max_bytes, std::string* bytes) override;
  int OpenDirectory(const std::string& path, int* fd) override;
  int FlushFileSystem(int fd) override;
  int FlushFileSystemOf(const std::string& path) override;
  int FlushDirectory(const std::string& path) override;

 private:
  // Counts a call; true when it is to fail.
  bool Fails();
  int Failure();
  void AllFlushed();

  std::atomic<long> calls_{0};
  long fail_at_ = 0;
  bool stop_ = false;
  std::atomic<bool> failed_{false};
  std::atomic<int> failed_errno_{0};

  std::mutex mutex_;
  std::map<int, std::string> written_fds_;  // open files that were made, by descriptor
  std::set<std::string> unflushed_;         // names written since their last flush
};

}  // namespace corvak::test
