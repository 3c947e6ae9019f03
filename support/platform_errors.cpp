// Why calls fail: the classes of the system's error numbers, the codes the
// data files' tools know them by, and the note of this thread's last
// failure that the platform layer's own functions leave.
#include <cerrno>
#include <cstring>
#include <string>

#include "support/platform.h"

namespace corvak::platform {

namespace {
// The system's reason for this thread's last failed call, and the
// program's words for it where the system gave none.
thread_local int last_failure = 0;
thread_local const char* last_failure_words = nullptr;
const char kNulName[] = "a name cut short by a NUL byte";
}  // namespace

bool IsLasting(FailureNote note) {
  switch (note.Errno) {
    case EROFS:
    case EEXIST:
    case ENOTDIR:
    case EISDIR:
    case ENOTEMPTY: return true;
    default: return false;
  }
}

bool IsMissingName(FailureNote note) { return note.Errno == ENOENT && note.Words == nullptr; }

bool IsNothingThere(FailureNote note) {
  // ENOTDIR with or without the walk's words for it.
  return note.Words == kNulName || note.Errno == ENOTDIR || (note.Words == nullptr && note.Errno == ENOENT);
}

bool IsRefusedByDirectory(FailureNote note) {
  if (note.Words == kNulName) return true;
  switch (note.Errno) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case ENOTDIR:  // a directory that is a file: there is no such directory
      return true;
    default: return false;
  }
}

int KeptAsLastFailure(int err, int code, const char* words) {
  last_failure = err;
  last_failure_words = words;
  return code;
}

std::string ErrnoNameOf(std::string_view reason) {
  for (int err = 1; err < 200; ++err) {
    const char* name = ::strerrorname_np(err);
    if (name != nullptr && reason == std::strerror(err)) return name;
  }
  return {};
}

int NulNameFailure() { return KeptAsLastFailure(EINVAL, kInvalidName, kNulName); }

// The GNU strerror_r gives back the text; the POSIX one fills the buffer.
[[maybe_unused]] const char* ErrorText(int result, const char* buffer) {
  return result == 0 ? buffer : "unknown error";
}
[[maybe_unused]] const char* ErrorText(const char* result, const char*) { return result; }

FailureNote LastFailureNote() { return {last_failure, last_failure_words}; }

std::string ReasonOf(FailureNote note) {
  if (note.Words != nullptr) return note.Words;
  if (note.Errno == 0) return "failed";
  char text[256] = "";
  return ErrorText(::strerror_r(note.Errno, text, sizeof(text)), text);
}

void ForgetLastFailure() {
  last_failure = 0;
  last_failure_words = nullptr;
}


int CodeFromErrno(int err) {
  if (err != 0) {
    last_failure = err;
    last_failure_words = nullptr;
  }
  return CodeOfErrno(err);
}

int CodeOfErrno(int err) {
  switch (err) {
    case 0: return kOk;
    case ENOENT: return kNotFound;
    case EACCES:
    case EBUSY:
    case EEXIST:
    case ENOTDIR:
    case EISDIR:
    case EROFS:
    case ENOTEMPTY: return kAccessDenied;
    case EBADF: return kNotOpen;
    default:
      // Kept apart from the codes above; nothing tells these apart.
      return 1000 + err;
  }
}

CallResult FailureOfErrno(int err) { return {CodeOfErrno(err), {err, nullptr}}; }

CallResult NulNameResult() { return {kInvalidName, {EINVAL, kNulName}}; }

CallResult FailedWith(int code, int err, const char* words) { return {code, {err, words}}; }

}  // namespace corvak::platform
