// The one platform layer: every system call of the program is made here.
//
// Each file operation returns a file-access error code (0 = success) in the
// numbering the data files' tools use: 2 file not found, 5 access denied,
// 100 read past the end, 101 write failed, 103 file not open. Other failures
// get other non-zero codes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::platform {

constexpr int kOk = 0;
constexpr int kNotFound = 2;
constexpr int kAccessDenied = 5;
constexpr int kReadPastEnd = 100;
constexpr int kWriteFailed = 101;
constexpr int kNotOpen = 103;
// A name holding a NUL byte: never handed to the system cut short.
constexpr int kInvalidName = 123;

// Maps an errno value to a file-access error code.
int CodeFromErrno(int err);

// Access from the low two bits of `mode`: 0 read only, 1 write only,
// 2 read and write. Never creates, never truncates.
int OpenExisting(const std::string& name, uint8_t mode, int* fd);
// Makes or truncates the file, for reading and writing, mode 0666 less umask.
int CreateTruncate(const std::string& name, int* fd);
int Close(int fd);

// Reads up to `n` bytes; `*got` < n only at the end of the file.
int Read(int fd, void* buf, size_t n, size_t* got);
// Writes all `n` bytes or fails with kWriteFailed.
int Write(int fd, const void* buf, size_t n);
int Seek(int fd, int64_t offset);
int Tell(int fd, int64_t* offset);
int FileSize(int fd, int64_t* size);

int Unlink(const std::string& name);
int Rename(const std::string& from, const std::string& to);

// Opens `name` for reading only when it is a regular file, without following
// a symbolic link or waiting on a pipe; returns -1 otherwise. Used to keep a
// file that is about to be replaced alive past the rename.
int HoldIfRegularFile(const std::string& name);
// How many files this process may have open at once.
size_t OpenFileLimit();

// Closes `fds`, on background threads when there are many, and returns.
// Meant for replaced files held open past their renames: letting go of the
// last reference frees a file's blocks, which on a file system mounted with
// online discard waits on the device once per file, and nothing needs to
// wait for that but space. So until the closes are done, a write or create
// that finds the disk full first waits for them and then tries once more.
void CloseInBackground(std::vector<int> fds);
// Waits until every file handed to CloseInBackground is closed. Returns
// true when some were still being closed.
bool FinishClosing();

bool Exists(const std::string& name);
bool IsDirectory(const std::string& name);

// Gives `fd` the permission bits and, where allowed, the owner and group of
// the file `model_fd`.
int CopyModeAndOwner(int model_fd, int fd);

// Asks the system to start writing the file's data to the disk now, without
// waiting for it, so that a later flush has less left to wait for.
int StartWriteBack(int fd);
// Flushes one open file's data to the disk.
int FlushFile(int fd);
// Flushes the whole file system that holds `path`, file data and directory
// entries alike.
int FlushFileSystemOf(const std::string& path);
// Opens a directory for flushing; FlushFile on it flushes its entries and
// FlushFileSystem the whole file system that holds it.
int OpenDirectory(const std::string& path, int* fd);
int FlushFileSystem(int fd);
// Flushes the entries of a directory.
int FlushDirectory(const std::string& path);
// Identifies the file system that holds `path` (0 when it cannot be told).
uint64_t FileSystemId(const std::string& path);

void SleepMs(int32_t ms);

struct LocalTime {
  uint16_t Year, Month, Day, Hour, Minute, Second;
};
LocalTime Now();

bool StdoutIsTerminal();
void WriteStdout(std::string_view text);

}  // namespace corvak::platform
