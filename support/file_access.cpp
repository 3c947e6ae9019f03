/*
 * Repeats file operations while access is denied. Open, create and seek each hand a single call to
 * RetryLoop, which takes the failure that attempt left and stops at success, at a different error
 * or when the tries run out. The retry settings are shared by the process, the last code is kept
 * per thread.
 */
#include "support/file_access.h"

#include "support/platform.h"

namespace corvak {

std::atomic<uint8_t> OpenMode{2};
constinit thread_local int32_t LastFileError = 0;
uint16_t RetryCount = 20;
uint16_t RetryDelayMs = 100;
void (*RetryPause)(int32_t ms) = DelayMs;

namespace {

// Runs `attempt` until it gives anything but "access denied", at most
// RetryCount times, pausing after every denied attempt.
template <typename Attempt>
bool RetryLoop(Attempt attempt, IoFailure* failure) {
  // Starts as denied so that the loop is entered; with a RetryCount of 0 nothing is attempted and
  // the result is false.
  LastFileError = platform::kAccessDenied;
  IoFailure last;
  uint16_t attempts = 0;
  while (attempts < RetryCount && LastFileError == platform::kAccessDenied) {
    attempt();
    last = TakeIoFailure();
    LastFileError = last.Code;
    ++attempts;
    // A denial judged lasting ends the loop at once, without a pause.
    if (LastFileError == platform::kAccessDenied && platform::IsLasting(last.Note)) break;
    // The last denied attempt pauses too: 20 tries at 100 ms wait two seconds in all.
    if (LastFileError == platform::kAccessDenied) RetryPause(RetryDelayMs);
  }
  if (failure != nullptr) *failure = last;
  return LastFileError == 0;
}

}  // namespace

bool OpenRetry(RecordFile& file, uint32_t record_size, uint8_t mode, IoFailure* failure) {
  DiscardIoResult();  // an earlier unread failure must not spoil the first attempt
  return RetryLoop([&] { file.Open(record_size, mode); }, failure);
}

bool CreateRetry(RecordFile& file, uint32_t record_size, uint8_t mode, IoFailure* failure) {
  OpenMode = mode;
  return RetryLoop([&] { file.Create(record_size); }, failure);
}

bool SeekRetry(RecordFile& file, int32_t record, IoFailure* failure) {
  return RetryLoop([&] { file.Seek(static_cast<int64_t>(record)); }, failure);
}

bool NothingToConvertAt(Platform& files, const std::string& name) {
  platform::EntryKind kind = files.KindOf(name);
  return kind == platform::EntryKind::kMissing || kind == platform::EntryKind::kDirectory;
}

void DelayMs(int32_t ms) { platform::SleepMs(ms); }

}  // namespace corvak
