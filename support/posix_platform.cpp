// The real file system: each call goes to the platform layer as it is, and
// a call that fails gives back the note its failure left.
#include "support/platform_calls.h"

namespace corvak {

namespace {

using namespace platform;

// What the platform function that `call` calls gives: its code, and when
// it failed, the note it left. The note is forgotten first, so that a
// failure without a reason of its own says "failed", never an older
// call's reason.
template <typename Call>
CallResult Noted(Call call) {
  ForgetLastFailure();
  // The call has to finish before its note can be looked at, so its code is kept in a variable
  // first.
  const int code = call();
  // A successful call gets an empty note, even when some step inside it failed on the way and left
  // one, so a note in a result goes with a code other than kOk.
  return {code, code == kOk ? FailureNote{} : LastFailureNote()};
}

// Forwards to the free functions of the same names and holds no state of its own. The forwarded
// calls are written with platform:: because a bare name inside the class would find the member,
// not the function outside. Where a function gives no code, the method either makes one from its
// answer, as HoldEntry and ResolveLinks do, or hands the answer on without a CallResult.
class Posix final : public Platform {
 public:
  // One line a method.
  // clang-format off
  CallResult OpenExisting(const std::string& name, uint8_t mode, int* fd, platform::OpenedFile* opened) override { return Noted([&] { return platform::OpenExisting(name, mode, fd, opened); }); }
  CallResult CreateNew(const std::string& name, int* fd) override { return Noted([&] { return platform::CreateNew(name, fd); }); }
  CallResult OpenReport(const std::string& name, int* fd) override { return Noted([&] { return platform::OpenReport(name, fd); }); }
  CallResult Close(int fd) override { return Noted([&] { return platform::Close(fd); }); }
  // RecordFile::ReadMany and RecordReader::Refill both set `*got` to 0 before they call. ReadMany
  // works out its count of whole records from it even when the code is a failure.
  CallResult Read(int fd, void* buf, size_t n, size_t* got) override { return Noted([&] { return platform::Read(fd, buf, n, got); }); }
  // No count of bytes comes back. RecordFile and RecordWriter therefore take kOk to mean that all
  // `n` bytes were written, and add none of them to the file's content count after a failure.
  CallResult Write(int fd, const void* buf, size_t n) override { return Noted([&] { return platform::Write(fd, buf, n); }); }
  // The offset is in bytes, while RecordFile::Seek takes a record number and multiplies: record 10
  // of a file with 128-byte records arrives here as 1280.
  CallResult Seek(int fd, int64_t offset) override { return Noted([&] { return platform::Seek(fd, offset); }); }
  // Gives bytes as well; RecordFile::Position divides, so with 128-byte records an offset of 1300
  // is reported as record 10.
  CallResult Tell(int fd, int64_t* offset) override { return Noted([&] { return platform::Tell(fd, offset); }); }
  CallResult FileSize(int fd, int64_t* size) override { return Noted([&] { return platform::FileSize(fd, size); }); }
  // `model` may be null: RecordFile::KeepAttributesOf passes what Open found, which is no longer
  // known once the model file has been closed or released. In that case `model_fd` is -1 too.
  CallResult CopyAttributes(int model_fd, const platform::OpenedFile* model, int fd, bool made_as_process, bool with_extended, uint32_t clear_bits) override { return Noted([&] { return platform::CopyAttributes(model_fd, model, fd, made_as_process, with_extended, clear_bits); }); }
  // The answer is a bare bool, so a caller cannot tell a failed look from a plain no.
  // RecordFile::Create asks right after making the file and keeps the answer for KeepAttributesOf.
  bool MadeAsProcess(const std::string& name) override { return platform::MadeAsProcess(name); }
  CallResult GiveDefaultMode(int fd) override { return Noted([&] { return platform::GiveDefaultMode(fd); }); }
  CallResult AttributesOf(int fd, FileAttributes* attributes, uint64_t* names) override { return Noted([&] { return platform::AttributesOf(fd, attributes, names); }); }
  CallResult GiveAttributes(int fd, const FileAttributes& attributes) override { return Noted([&] { return platform::GiveAttributes(fd, attributes); }); }
  // RecordWriter::Finish calls this once its buffer is written out, and reports a failure here as
  // a failure of the whole file.
  CallResult StartWriteBack(int fd) override { return Noted([&] { return platform::StartWriteBack(fd); }); }
  CallResult FlushFile(int fd) override { return Noted([&] { return platform::FlushFile(fd); }); }
  CallResult Unlink(const std::string& name) override { return Noted([&] { return platform::Unlink(name); }); }
  CallResult Rename(const std::string& from, const std::string& to) override { return Noted([&] { return platform::Rename(from, to); }); }
  // The function gives a descriptor, not a code, so one is made here: 7 sets `*fd` to 7 and gives
  // kOk, and 0 counts as success too. A negative answer is stored in `*fd` as well, and the code
  // then comes from the errno in the note, which must be read before another platform call can
  // replace it.
  CallResult HoldEntry(const std::string& name, int* fd) override { return Noted([&] { return (*fd = platform::HoldEntry(name)) >= 0 ? kOk : CodeOfErrno(LastFailureNote().Errno); }); }
  bool HasEntry(const std::string& name) override { return platform::HasEntry(name); }
  CallResult IdentityOf(const std::string& name, FileIdentity* identity) override { return Noted([&] { return platform::IdentityOf(name, identity); }); }
  CallResult ReadRegularFile(const std::string& name, size_t max_bytes, std::string* bytes) override { return Noted([&] { return platform::ReadRegularFile(name, max_bytes, bytes); }); }
  EntryKind KindOf(const std::string& name) override { return platform::KindOf(name); }
  // The function answers only yes or no, so each failure gets the code kRefusedLink, whatever its
  // cause. To learn more, a caller has to read the note.
  CallResult ResolveLinks(const std::string& name, std::string* resolved) override { return Noted([&] { return platform::ResolveLinks(name, resolved) ? kOk : kRefusedLink; }); }
  // Two results come out of one call: the kind of target is returned, and whether the look itself
  // succeeded goes to `*looked`, which must not be null. The lambda sets `target` by reference
  // while Noted runs it, so the return has to come after. `code` starts as kOk and stays so unless
  // the function changes it.
  RenameTarget CheckRenameTarget(const std::string& name, FileIdentity* identity, CallResult* looked) override { RenameTarget target = RenameTarget::kFree; *looked = Noted([&] { int code = kOk; target = platform::CheckRenameTarget(name, identity, &code); return code; }); return target; }
  CallResult OpenDirectory(const std::string& path, int* fd) override { return Noted([&] { return platform::OpenDirectory(path, fd); }); }
  CallResult FlushFileSystem(int fd) override { return Noted([&] { return platform::FlushFileSystem(fd); }); }
  CallResult FlushFileSystemOf(const std::string& path) override { return Noted([&] { return platform::FlushFileSystemOf(path); }); }
  CallResult FlushDirectory(const std::string& path) override { return Noted([&] { return platform::FlushDirectory(path); }); }
  CallResult ListDirectory(const std::string& path, std::vector<std::string>* names) override { return Noted([&] { return platform::ListDirectory(path, names); }); }
  bool DirectoryIsBarred(const std::string& path) override { return platform::DirectoryIsBarred(path); }
  std::string DirectoryKey(const std::string& path) override { return platform::DirectoryKey(path); }
  uint64_t FileSystemId(const std::string& path) override { return platform::FileSystemId(path); }
  // Noted is not used here: the result is a LockResult, not a code, and the reason goes directly
  // to the caller's `why`.
  LockResult LockExclusive(int fd, FailureNote* why) override { return platform::LockExclusive(fd, why); }
  void PinDirectory(const std::string& path, int fd) override { platform::PinDirectory(path, fd); }
  bool FindLockHolder(int fd, LockHolder* holder) override { return platform::FindLockHolder(fd, holder); }
  bool IsDirectory(const std::string& name) override { return platform::IsDirectory(name); }
  CallResult Inspect(const std::string& name, FileFacts* facts, std::string* target) override { return Noted([&] { return platform::Inspect(name, facts, target); }); }
  CallResult InspectDirectoryChain(const std::string& path, std::vector<FileFacts>* chain, std::vector<std::pair<uint64_t, uint64_t>>* seen) override { return Noted([&] { return platform::InspectDirectoryChain(path, chain, seen); }); }
  std::string FileKey(const std::string& name) override { return platform::FileKey(name); }
  CallResult MayWriteIn(const std::string& directory) override { return Noted([&] { return platform::MayWriteIn(directory); }); }
  bool BirthOf(const std::string& path, int64_t* seconds, uint32_t* nanoseconds) override { return platform::BirthOf(path, seconds, nanoseconds); }
  CallResult OwnerOf(int fd, uint32_t* uid, uint32_t* gid) override { return Noted([&] { return platform::OwnerOf(fd, uid, gid); }); }
  std::string FullPath(const std::string& name) override { return platform::FullPath(name); }
  std::string AbsolutePath(const std::string& name) override { return platform::AbsolutePath(name); }
  CallResult WalkedFullPath(const std::string& name, std::string* full) override { return Noted([&] { return platform::WalkedFullPath(name, full); }); }
  bool RefusedLinkOn(const std::string& path, std::string* link, uint32_t* owner) override { return platform::RefusedLinkOn(path, link, owner); }
  // The current directory belongs to the whole process, so relative names used later, on any
  // thread, start from the new place. A RecordFile bound to a relative name and opened afterwards
  // is affected as well.
  CallResult ChangeDirectory(const std::string& path) override { return Noted([&] { return platform::ChangeDirectory(path); }); }
  CallResult FreeSpaceOf(const std::string& directory, FreeSpace* space) override { return Noted([&] { return platform::FreeSpaceOf(directory, space); }); }
  CallResult LookAtProcesses(ProcessLook* look) override { return Noted([&] { return platform::LookAtProcesses(look); }); }
  CallResult MakePrivateDirectory(const std::string& path) override { return Noted([&] { return platform::MakePrivateDirectory(path); }); }
  CallResult HardLink(const std::string& existing, const std::string& link) override { return Noted([&] { return platform::HardLink(existing, link); }); }
  CallResult CloneData(int from, int to) override { return Noted([&] { return platform::CloneData(from, to); }); }
  CallResult ReadLink(const std::string& name, std::string* text) override { return Noted([&] { return platform::ReadLink(name, text); }); }
  CallResult MakeLink(const std::string& text, const std::string& name) override { return Noted([&] { return platform::MakeLink(text, name); }); }
  CallResult CheckCreatable(const std::string& name, int* stand_in) override { return Noted([&] { return platform::CheckCreatable(name, stand_in); }); }
  CallResult ReachParentOf(const std::string& name) override { return Noted([&] { return platform::ReachParentOf(name); }); }
  // clang-format on
};

}  // namespace

Platform& PosixPlatform() {
  // Built on the first call, which the language makes safe when several threads arrive at once.
  // Callers share this one object and must not delete it; having no fields, it needs no lock.
  static Posix posix;
  return posix;
}

}  // namespace corvak
