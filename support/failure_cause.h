// What the operator reads on standard error about a failure: the console's
// line names a file by its upper-cased base name, or not at all; its cause
// names the file by its full path and says why, in the system's words
// ("Permission denied") or the program's ("changed since it was staged").
//
// A failure's cause is noted on the thread that meets it, when its console
// text is made, and travels with that text to the thread that reports it.
#pragma once

#include <string>
#include <string_view>

namespace corvak {

struct FailureCause {
  std::string Path;  // full path; empty when there is no cause
  std::string Reason;
};

// Notes on this thread the cause of the failure at `path`: `reason`, or,
// when it is empty, the reason of this thread's last failed call.
void NoteFailure(std::string_view path, std::string_view reason = {});
// This thread's cause, which it then forgets.
FailureCause TakeFailureCause();
// Makes `cause` this thread's, as one taken on another thread.
void KeepFailureCause(FailureCause cause);

// Writes "corvak-upgrade: <path>: <reason>" for this thread's cause, if it
// has one, and forgets it.
void TellFailureCause();
// Writes "corvak-upgrade: warning: <path>: <reason>" for `cause`.
void TellWarning(const FailureCause& cause);
// Writes "corvak-upgrade: <text>" and a line end, after the console line in
// progress (see TellAtLineEnd).
void TellOperator(std::string_view text);

}  // namespace corvak
