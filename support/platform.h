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

#include "support/call_result.h"

namespace corvak::platform {

constexpr int kOk = 0;
constexpr int kNotFound = 2;
constexpr int kAccessDenied = 5;
constexpr int kReadPastEnd = 100;
constexpr int kWriteFailed = 101;
constexpr int kNotOpen = 103;
// A name holding a NUL byte: never handed to the system cut short.
constexpr int kInvalidName = 123;
// A symbolic link that may not be followed: it belongs to another user
// than this process's and root, or the chain of links does not end.
constexpr int kRefusedLink = 124;
// A symbolic link whose chain ends at nothing: a file that cannot be
// opened, not a missing one.
constexpr int kDanglingLink = 125;

// What the file system that holds `directory` has free for this
// process's user, in its own blocks.
struct FreeSpace {
  uint64_t BlockSize = 4096;
  uint64_t FreeBlocks = 0;
  bool CountsInodes = false;  // false where the file system has no fixed number
  uint64_t FreeInodes = 0;
};
int FreeSpaceOf(const std::string& directory, FreeSpace* space);
// kOk when this process's user may make and remove names in `directory`
// (writes and searches it); the system's refusal otherwise.
int MayWriteIn(const std::string& directory);
// The largest file this process may write (RLIMIT_FSIZE), or UINT64_MAX.
uint64_t FileSizeLimit();

// Maps an errno value to a file-access error code, and keeps it as this
// thread's last failure.
int CodeFromErrno(int err);
// Returns `code`, keeping `err` as this thread's last failure: for the
// codes that no system call gave; `words`, when given, say why.
int KeptAsLastFailure(int err, int code, const char* words = nullptr);
// The name of the system's error whose words are `reason` ("ENOSPC" for
// "No space left on device"), or "" for words of the program's own.
std::string ErrnoNameOf(std::string_view reason);
// kInvalidName, kept as the last failure of a name that holds a NUL byte:
// no such name is handed to the system cut short.
int NulNameFailure();
// This thread's last failure, as a note (call_result.h), which the
// platform layer's functions leave and Posix (posix_platform.cpp) reads
// into each call's result right after the call; the classes of a failure
// are asked of the result.
FailureNote LastFailureNote();
void ForgetLastFailure();

// Names: every path is walked one component at a time, and a symbolic
// link on the way, or at the end, is followed only when it belongs to this
// process's user or to root (kRefusedLink otherwise). What an operation
// acts on is what the walk checked, so a link swapped in meanwhile is never
// followed.

// Access from the low two bits of `mode`: 0 read only, 1 write only,
// 2 read and write. Never creates, never truncates. It takes nothing but a
// regular file, without waiting on a pipe: a directory fails with
// kAccessDenied, a pipe, device or socket with another code. `*opened`,
// when given, tells what the check of the file found.
struct OpenedFile {
  int64_t Size = 0;
  uint32_t Uid = 0, Gid = 0;
  uint32_t Mode = 0;  // the permission bits, set-id and sticky bits
};
int OpenExisting(const std::string& name, uint8_t mode, int* fd, OpenedFile* opened);
// Makes a new file, for reading and writing, mode 0600, so that no other
// user can open it before the caller gives it its final owner and mode
// (CopyAttributes, GiveDefaultMode). The file is created with
// O_EXCL | O_NOFOLLOW; whatever other than a directory stands at the name
// (a leftover, a symbolic link) is then removed and never written through,
// and the create tried again. A directory, or a name taken again twice in
// between, fails.
int CreateNew(const std::string& name, int* fd);
// Whether a file made now at `name` belongs to this process's user and
// group, whatever rule its file system has for a new file's group: the
// directory that holds it, one the walk keeps, has the process's group
// (no call is made). False where that is not known.
bool MadeAsProcess(const std::string& name);
// Opens `name` for a report the program writes as it runs: a FIFO or a
// character device (or /dev/fd/N, /dev/stdout, /dev/stderr) is written as
// it is; anything else is made anew as CreateNew makes a file, mode 0600,
// but for what stands at the name in a directory that others may write and
// is no regular file of this process's user, which is refused (a link
// someone placed there, say): kRefusedLink then.
int OpenReport(const std::string& name, int* fd);
int Close(int fd);
// What a dry run asks in place of CreateNew: whether the file could be
// made (no directory at its name, a directory to hold it that this
// process may write). When it could, `*stand_in` is the null device, open
// for reading and writing, to take the file's writes.
int CheckCreatable(const std::string& name, int* stand_in);
// Whether the directory that holds `name` can be reached by the walk that
// a removal or a rename of `name` makes.
int ReachParentOf(const std::string& name);

// Reads up to `n` bytes; `*got` < n only at the end of the file.
int Read(int fd, void* buf, size_t n, size_t* got);
// Writes all `n` bytes or fails with kWriteFailed.
int Write(int fd, const void* buf, size_t n);
int Seek(int fd, int64_t offset);
int Tell(int fd, int64_t* offset);
int FileSize(int fd, int64_t* size);

int Unlink(const std::string& name);
int Rename(const std::string& from, const std::string& to);

// Holds what stands at `name` (no symbolic link followed) by a descriptor
// that opens nothing (O_PATH): no device or pipe is touched, and the file
// stays alive past its rename until the descriptor is closed. Returns -1
// when nothing can be held, with the reason kept as the last failure. Used
// for a file that is about to be replaced, which the commit has looked at
// already.
int HoldEntry(const std::string& name);
// How many files this process may have open at once.
size_t OpenFileLimit();
// The processors this process may run on: those of its affinity mask (set
// by taskset, a container or a cgroup's cpuset), at least one.
size_t UsableProcessors();
// Raises that number as far as the system allows this process.
void RaiseOpenFileLimit();
// Makes room in the process's table of descriptors for as many as a run
// holds at once (a few thousand, or the limit). Call it before any thread
// starts: the kernel grows the table by doubling it, and while threads
// share it each growth waits for all processors to pass a quiet point,
// tens of milliseconds on a busy machine (measured: 50 ms of a quarter
// second's run that holds its replaced files).
void ReserveDescriptors();
// Makes every block of memory of kLargeBlockBytes or more a mapping of its
// own, given back to the system when it is freed (with glibc, which
// otherwise raises that bound once the first such block is freed: the
// buffers of the threads a conversion ran on then stay, free, in each
// thread's own pool, 2.3 MiB of eight threads' peak).
inline constexpr size_t kLargeBlockBytes = size_t{1} << 17;
void GiveLargeBlocksBack();
// How many more files this process may open now: the numbers below the
// limit that no open descriptor takes (as /proc/self/fd lists them); the
// limit when that cannot be read.
size_t FreeDescriptors();
// True for the code of a failure for want of descriptors or memory, which
// says nothing about the file itself.
bool IsOutOfResources(int code);

// Sets the function that a write or create which finds the disk full calls
// once; when it returns true, space may have been freed since, and the call
// is tried once more.
void SetFullDiskWaiter(bool (*waiter)());

bool Exists(const std::string& name);
// Whether there is an entry at `name`, a link to nothing included.
bool HasEntry(const std::string& name);
enum class EntryKind { kMissing, kDirectory, kRegular, kOther };
// What `name` is, following links. kMissing when there is no such file (a
// path through a non-directory, or a name holding a NUL byte, included);
// kOther also when it cannot be told.
EntryKind KindOf(const std::string& name);
bool IsDirectory(const std::string& name);

// Gives `fd` the owner and group of the file `model_fd` where the process
// may set them (any owner as root, a group it belongs to otherwise), its
// extended attributes (ACLs among them) when `with_extended` is set, and
// its permission bits less `clear_bits`. On a file system that keeps no
// owners, modes or attributes, what it cannot keep is left as it is.
// `model`, when given, is what OpenExisting told of `model_fd`, which is
// then not asked again; `made_as_process` tells that `fd` belongs to this
// process's user and group (see MadeAsProcess), so that a model with the
// same owner and group needs no change of them.
int CopyAttributes(int model_fd, const OpenedFile* model, int fd, bool made_as_process, bool with_extended,
                   uint32_t clear_bits);

// What a backup keeps of a file besides its bytes and extended attributes:
// its owner, group, permission bits and modification time.
struct FileAttributes {
  uint32_t Uid = 0, Gid = 0;
  uint32_t Mode = 0;  // the permission bits, set-id and sticky bits
  int64_t ModifiedSeconds = 0;
  uint32_t ModifiedNanoseconds = 0;
  bool operator==(const FileAttributes&) const = default;
};
// With the number of names (hard links) the file has.
int AttributesOf(int fd, FileAttributes* attributes, uint64_t* names);
// Gives `fd` the owner, group and permission bits of `attributes` as
// CopyAttributes gives a model's (as far as this process may and the file
// system keeps them), then its modification time: after the file's last
// write.
int GiveAttributes(int fd, const FileAttributes& attributes);

// Gives the new file `fd` the mode 0666 less the process's creation mask,
// the mode of a new file that replaces none.
int GiveDefaultMode(int fd);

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

// Makes the directory `path`, mode 0700: for a backup, which only this
// process's user may read. Fails when anything stands at the name.
int MakePrivateDirectory(const std::string& path);
// The names in the directory `path`, but "." and "..".
int ListDirectory(const std::string& path, std::vector<std::string>* names);
// Makes `link` a second name of the regular file `existing` (no link
// followed at either end). Fails across file systems, among other causes.
int HardLink(const std::string& existing, const std::string& link);
// Makes the open file `to` share the data of the open file `from`, where
// the file system can (a clone, FICLONE); fails where it cannot.
int CloneData(int from, int to);
// What the symbolic link `name` holds (the link itself, never followed);
// EINVAL for anything that is no link. Making the link `name` to `text`.
int ReadLink(const std::string& name, std::string* text);
int MakeLink(const std::string& text, const std::string& name);
// Whether a rename over `name` can be made as far as `name` itself tells:
// not when a directory stands there, nor an immutable or append-only file.
// The same look gives what stands there: `*identity`, with `*looked` kOk,
// or why nothing could be looked at (kept as the last failure too).
enum class RenameTarget { kFree, kDirectory, kBarred };
struct FileIdentity;
RenameTarget CheckRenameTarget(const std::string& name, FileIdentity* identity, int* looked);
// Whether the directory `path` is immutable or append-only, so that no
// rename in it can be made.
bool DirectoryIsBarred(const std::string& path);
// Identifies the file system that holds `path` (0 when it cannot be told).
uint64_t FileSystemId(const std::string& path);

// Follows the chain of symbolic links at `name` to the name it ends at (a
// file, a directory, or nothing yet) and stores that in `*resolved`; a name
// that is no link resolves to itself. False when a link of the chain belongs
// to anyone but this process's user or root, or the chain does not end.
bool ResolveLinks(const std::string& name, std::string* resolved);

// What a file is: the same file, unchanged, has the same identity.
struct FileIdentity {
  uint64_t Device = 0, Inode = 0;
  int64_t Size = 0;
  int64_t ChangeSeconds = 0, ChangeNanoseconds = 0;
  int64_t ModifiedSeconds = 0, ModifiedNanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};
// The identity of the file `name` (no link followed at the end).
int IdentityOf(const std::string& name, FileIdentity* identity);
// When the directory `path` was made, where its file system keeps that;
// false where it does not, or the directory cannot be reached. Tells a
// directory from a later one that got the same inode.
bool BirthOf(const std::string& path, int64_t* seconds, uint32_t* nanoseconds);

// What the system tells of a file or directory, for the checks of who may
// change it.
struct FileFacts {
  EntryKind Kind = EntryKind::kMissing;
  uint32_t Uid = 0, Gid = 0;
  uint32_t Mode = 0;  // the permission bits, set-id and sticky bits
  uint64_t Device = 0, Inode = 0;
  // False on a file system that keeps no owners or modes (FAT, SMB
  // shares): every file there shows the mount's owner and mode.
  bool KeepsOwners = true;
  // On a mount that a user other than root made (FUSE): Uid and Gid are
  // that user's, whatever its files show, for the mounting user's program
  // tells what it likes.
  bool OwnerIsMounts = false;
  // Whether Uid is who the file belongs to.
  bool OwnerKnown() const { return KeepsOwners || OwnerIsMounts; }
  // A user other than the owner, or a group other than root's, may write
  // it: by the mode bits for others, its group's bits, or an ACL entry.
  bool OthersMayWrite = false;
  std::string FullPath;   // set for directories by InspectDirectoryChain
  FileIdentity Identity;  // set by Inspect
};
// A mount as the mount table tells it: its type ("ext4", "fuse.sshfs"),
// and, for a mount a user made, that user and group.
struct MountEntry {
  std::string Type;
  bool UserMount = false;
  uint32_t Uid = 0, Gid = 0;
};
// The mount of the device `major`:`minor` in `mountinfo` (the text of
// /proc/self/mountinfo); an empty entry where none has that device.
MountEntry FindMount(std::string_view mountinfo, uint32_t major, uint32_t minor);

// What `name` ends at, its links followed by the link rule; the name it
// ends at, or the last it got to, goes to `*target`. kNotFound when
// nothing is there (a link to nothing included), kRefusedLink for a link
// that may not be followed.
int Inspect(const std::string& name, FileFacts* facts, std::string* target);
// The directory `path`, then each of its parents up to "/", as the file
// system has them. The climb stops after a directory whose device and
// inode `*seen` holds, which it adds each to.
int InspectDirectoryChain(const std::string& path, std::vector<FileFacts>* chain,
                          std::vector<std::pair<uint64_t, uint64_t>>* seen);
// Whether this process may give a file the group `gid`: its own group or
// one of its supplementary groups.
bool InGroups(uint32_t gid);
// What tells the file `name` apart from others whatever the spelling of
// its directory (msgs/ and msgs//, a directory reached through a link):
// the device and inode of that directory, and the last component. A name
// whose directory cannot be reached is its own key.
std::string FileKey(const std::string& name);
// The device and inode of the directory `path` ("" for the current one) as
// a text, or "?" and the path when it cannot be reached.
std::string DirectoryKey(const std::string& path);
// `name` as a full path, its directory part with links resolved, for
// messages.
std::string FullPath(const std::string& name);
// `name` as an absolute path, with nothing resolved: as it is when it
// starts with "/", else after the current directory.
std::string AbsolutePath(const std::string& name);
// `name` as a full path formed from the directory the walk reaches (a
// link on the way followed only when it is this process's user's or
// root's), for a name the run will work with. kRefusedLink for a link it
// may not follow; where its directory is not there, the name as the run
// would use it, and kOk.
int WalkedFullPath(const std::string& name, std::string* full);
// After kRefusedLink for `path`: the first component of it that is a link
// the walk may not follow, and that link's owner. False when none is found
// (the path changed meanwhile).
bool RefusedLinkOn(const std::string& path, std::string* link, uint32_t* owner);

// Reads the whole of `name` when it is a regular file of at most `max_bytes`,
// without following a symbolic link or waiting on a pipe. kNotFound when
// there is no entry at the name; another non-zero code for anything else
// that is not such a file, or that cannot be read.
int ReadRegularFile(const std::string& name, size_t max_bytes, std::string* bytes);

// The owner of an open file.
int OwnerOf(int fd, uint32_t* uid, uint32_t* gid);
bool RunningAsRoot();
uint32_t EffectiveUserId();
uint32_t EffectiveGroupId();
// Whether the user database has an entry for user `uid`.
bool UserHasEntry(uint32_t uid);
// The name of user `uid` in the user database, or its number.
std::string UserName(uint32_t uid);
// The name of group `gid` in the group database, or its number.
std::string GroupName(uint32_t gid);
// Gives up root for good and works as user `uid`: the supplementary groups
// of that user's entry in the user database and its group, or, without an
// entry, `fallback_gid` alone. False, with the reason in `*why`, when any
// part fails or root could be taken back.
bool BecomeUser(uint32_t uid, uint32_t fallback_gid, std::string* why);

// What another process has in use: its working or root directory, or a
// file it holds open or maps, by the full path the system gives.
struct ProcessUse {
  enum class Kind { kWorkingDirectory, kRootDirectory, kOpenFile, kMappedFile };
  int Pid = 0;
  std::string Command;  // as the system names the process ("bash")
  uint32_t Uid = 0;
  Kind What = Kind::kOpenFile;
  std::string Path;
};
// What every other process has in use.
struct ProcessLook {
  std::vector<ProcessUse> Uses;
  // Processes that could not be looked into (another user's, for a
  // process that is not root's; hidden by /proc's mount options).
  size_t Unseen = 0;
};
// Looks at every process but this one and its ancestors (the shell, sudo
// or script it was started from), as /proc shows them. Changes nothing.
int LookAtProcesses(ProcessLook* look);

enum class LockResult { kLocked, kHeldElsewhere, kUnsupported, kFailed };
// Takes an exclusive advisory lock on the open file `fd` without waiting.
// It lasts until the descriptor is closed or the process ends.
// A failure (kFailed) leaves its note in `*why`.
LockResult LockExclusive(int fd, FailureNote* why);
// From now on the absolute `path` is reached through the open directory
// `fd` (the caller's, until it pins -1), whatever is mounted or renamed at
// `path` later.
void PinDirectory(const std::string& path, int fd);

// Who holds the lock on the open file `fd`, as /proc/locks tells; false
// when the system does not tell (a holder in another namespace of
// processes, say).
struct LockHolder {
  int Pid = 0;
  std::string Command;  // empty when it cannot be read
  bool KnownUser = false;
  uint32_t Uid = 0;
};
bool FindLockHolder(int fd, LockHolder* holder);

// A write to a console that has gone away fails instead of ending the
// process, and so does a write past the file-size limit (EFBIG).
void IgnoreSignalsOfFailedWrites();
// From now on, SIGINT, SIGTERM and SIGHUP write "corvak-upgrade: stopped by
// <SIGNAL>; " and `line` (which must stay) to standard error and then end
// the program by that signal. `before` (async-signal-safe: writes and
// atomics only), when given, is called first, to clear the console's line.
void SayWhenStopped(const char* line);
void BeforeStopLine(void (*before)());
// `after` (async-signal-safe too), when given, is called once the stop
// line is written, with the signal's name and `line`: to copy them into a
// log.
void AfterStopLine(void (*after)(const char* signal_name, const char* line));
// Writes `text` to `fd` as a signal's handler may: no lock, no allocation,
// no wait for free space; what cannot be written is lost.
void WriteInSignalHandler(int fd, std::string_view text);

// The time now in UTC to the millisecond, "2027-01-02T16:17:41.123Z" and
// a NUL. Async-signal-safe: no lock, no allocation.
inline constexpr size_t kUtcTimeTextBytes = 25;
void UtcTimeText(char (&text)[kUtcTimeTextBytes]);
// The same for `seconds` since 1970-01-01 UTC and `milliseconds`.
void UtcTimeTextAt(int64_t seconds, uint32_t milliseconds, char (&text)[kUtcTimeTextBytes]);

void SleepMs(int32_t ms);

struct LocalTime {
  uint16_t Year, Month, Day, Hour, Minute, Second;
};
LocalTime Now();
// Seconds on a clock that only goes forward, for how long a run takes.
double MonotonicSeconds();

// Writes `why` to standard error and ends the program at once, for a fault
// of the program itself.
[[noreturn]] void Abort(std::string_view why);

// The width of the terminal that standard error is, in columns; 0 when
// standard error is no terminal.
size_t StderrTerminalColumns();
// Whether standard output and standard error are different open files
// (their devices or inodes differ): a log of one does not hold the other.
bool StandardStreamsDiffer();
void WriteStdout(std::string_view text);
void WriteStderr(std::string_view text);

// Makes `path` the current directory, walked as every path is (a link on
// the way followed only when it is this process's user's or root's) and
// entered through the descriptor the walk ends at.
int ChangeDirectory(const std::string& path);

}  // namespace corvak::platform
