// What a file call gives back: its file-access code and, when it failed,
// why, noted right after the system call that failed. The reason travels
// with the code to whoever handles the failure, so no caller reads it
// later from anywhere else.
#pragma once

#include <string>

namespace corvak::platform {

// Why a call failed: the system's error number, or the program's words
// where the system gave none. A plain value, so that whatever calls follow
// cannot change it.
struct FailureNote {
  int Errno = 0;
  const char* Words = nullptr;  // static text
};
// The note in words: the system's ("No space left on device") or the
// program's; "failed" when it holds nothing.
std::string ReasonOf(FailureNote note);
// Whether it is a failure that waiting cannot mend, though its code may
// say "access denied": a read-only file system, a directory or a
// non-directory in the way, a name that is taken.
bool IsLasting(FailureNote note);
// Whether it is a refusal by a directory's rights (or a read-only file
// system), a directory that does not exist, or a name that holds a NUL
// byte, which names no file that could be made.
bool IsRefusedByDirectory(FailureNote note);
// Whether it is a name that does not exist (ENOENT).
bool IsMissingName(FailureNote note);
// Whether it is a name where nothing can stand: it does not exist, a
// directory on its way is a file (ENOTDIR), or it holds a NUL byte.
bool IsNothingThere(FailureNote note);

struct CallResult {
  int Code = 0;  // 0 on success; the codes of platform.h otherwise
  FailureNote Note;

  bool Ok() const { return Code == 0; }
  std::string Reason() const { return ReasonOf(Note); }
  bool IsNothingThere() const { return !Ok() && platform::IsNothingThere(Note); }
  bool IsMissingName() const { return !Ok() && platform::IsMissingName(Note); }
  bool IsRefusedByDirectory() const { return !Ok() && platform::IsRefusedByDirectory(Note); }
  // A result compares as its code: `result != kOk`.
  friend bool operator==(const CallResult& result, int code) { return result.Code == code; }
};

// The file-access code of the system's error number `err`.
int CodeOfErrno(int err);
// A failure for the system's error number `err`.
CallResult FailureOfErrno(int err);
// The failure of a name that holds a NUL byte (kInvalidName): no such
// name is handed to the system cut short.
CallResult NulNameResult();
// A failure with `code` that no system call gave: `err` for its class,
// `words` when given saying why.
CallResult FailedWith(int code, int err, const char* words = nullptr);

}  // namespace corvak::platform
