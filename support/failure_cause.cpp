/*
 * Holds at most one failure cause for each thread. Noting another replaces it, and taking it
 * leaves an empty one, so TellFailureCause writes a cause once and then nothing until another is
 * noted or kept.
 */
#include "support/failure_cause.h"

#include <utility>

#include "support/console.h"
#include "support/platform.h"
#include "support/text.h"

namespace corvak {

namespace {

thread_local FailureCause cause_in_hand;

std::string LineOf(const FailureCause& cause) { return Printable(cause.Path) + ": " + Printable(cause.Reason); }

}  // namespace

void NoteFailure(std::string_view path, std::string_view reason) {
  std::string why(reason);
  // The reason never ends up empty: with none given and none kept by the platform, it becomes
  // "failed".
  if (why.empty()) why = platform::LastFailureReason();
  if (why.empty()) why = "failed";
  cause_in_hand = {platform::FullPath(std::string(path)), std::move(why)};
}

FailureCause TakeFailureCause() { return std::exchange(cause_in_hand, FailureCause{}); }

void KeepFailureCause(FailureCause cause) { cause_in_hand = std::move(cause); }

void TellFailureCause() {
  FailureCause cause = TakeFailureCause();
  if (!cause.Path.empty()) TellOperator(LineOf(cause));
}

void TellWarning(const FailureCause& cause) {
  if (!cause.Path.empty()) TellOperator("warning: " + LineOf(cause));
}

void TellOperator(std::string_view text) { TellAtLineEnd("corvak-upgrade: " + std::string(text) + "\n"); }

}  // namespace corvak
