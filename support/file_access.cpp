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
bool RetryLoop(Attempt attempt) {
  LastFileError = platform::kAccessDenied;
  uint16_t attempts = 0;
  while (attempts < RetryCount && LastFileError == platform::kAccessDenied) {
    attempt();
    LastFileError = IoResult();
    ++attempts;
    if (LastFileError == platform::kAccessDenied && platform::LastFailureIsLasting()) break;
    if (LastFileError == platform::kAccessDenied) RetryPause(RetryDelayMs);
  }
  return LastFileError == 0;
}

}  // namespace

bool OpenRetry(RecordFile& file, uint32_t record_size, uint8_t mode) {
  DiscardIoResult();  // an earlier unread failure must not spoil the first attempt
  return RetryLoop([&] { file.Open(record_size, mode); });
}

bool CreateRetry(RecordFile& file, uint32_t record_size, uint8_t mode) {
  OpenMode = mode;
  return RetryLoop([&] { file.Create(record_size); });
}

bool SeekRetry(RecordFile& file, int32_t record) {
  return RetryLoop([&] { file.Seek(static_cast<int64_t>(record)); });
}

bool NothingToConvertAt(const std::string& name) {
  platform::EntryKind kind = platform::KindOf(name);
  return kind == platform::EntryKind::kMissing || kind == platform::EntryKind::kDirectory;
}

void DelayMs(int32_t ms) { platform::SleepMs(ms); }

}  // namespace corvak
