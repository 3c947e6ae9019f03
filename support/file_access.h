// File access with retries: opens, creates, seeks and reads that try again
// while the system answers "access denied" (code 5), and the process-wide
// open mode that opens of existing files use unless given their own.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "support/record_file.h"

namespace corvak {

// Low two bits: 0 read only, 1 write only, 2 read and write. Bits 4 to 6 ask
// for sharing (64 = deny none), which Linux does not enforce. Atomic, as
// conversions running on several threads create files at once.
extern std::atomic<uint8_t> OpenMode;
// Reading and writing, sharing with other programs: the mode the data files
// are opened in while the BBS may be running.
constexpr uint8_t kShareMode = 66;
// Reading only, sharing with other programs: the mode of every file that is
// only read, or read and then replaced by a rename.
constexpr uint8_t kReadShareMode = 64;
// The code left by the last attempt of a retrying operation, kept for each
// thread.
extern constinit thread_local int32_t LastFileError;
extern uint16_t RetryCount;
extern uint16_t RetryDelayMs;
// The pause after a denied attempt; tests may count the pauses.
extern void (*RetryPause)(int32_t ms);

// Opens with the access bits of `mode`, leaving the open mode as it is.
// Each of these leaves the last attempt's failure, with its reason, in
// `*failure` when given.
bool OpenRetry(RecordFile& file, uint32_t record_size, uint8_t mode, IoFailure* failure = nullptr);
// Sets the open mode to `mode`, then creates.
bool CreateRetry(RecordFile& file, uint32_t record_size, uint8_t mode, IoFailure* failure = nullptr);
bool SeekRetry(RecordFile& file, int32_t record, IoFailure* failure = nullptr);

// True when there is nothing to convert at `name`: no such file, or a
// directory in a file's place. A file that is there but cannot be opened
// or read is something to convert, and its failure must not be skipped.
bool NothingToConvertAt(Platform& files, const std::string& name);
void DelayMs(int32_t ms);

}  // namespace corvak
