// The support library's pure functions and the retry loop, with the values
// the file formats are documented with.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "support/crc64.h"
#include "support/dates.h"
#include "support/field_types.h"
#include "support/file_access.h"
#include "support/platform.h"
#include "support/replaced_files.h"
#include "support/text.h"
#include "tests/harness.h"

namespace corvak {
namespace {

// The high half of a DOS time is the date: 0x0021 is year 0, month 1, day 1, so 0x00210000 is
// 1980-01-01. 0x4CCF6DAF unpacks to 2018-06-15 13:45:30, its seconds stored halved as 15.
TEST(Dates, DayNumbersAndUnixTimes) {
  EXPECT_EQ(DateToJulian(1970, 1, 1), 2440588);
  EXPECT_EQ(DateToJulian(2000, 1, 1), 2451545);
  EXPECT_EQ(DateToJulian(2000, 2, 29) + 1, DateToJulian(2000, 3, 1));
  EXPECT_EQ(DosToUnixTime(0), 312768000);  // month 0, day 0 of 1980: 1979-11-30
  EXPECT_EQ(DosToUnixTime(0x00210000), 315532800);
  EXPECT_EQ(DosToUnixTime(0x4CCF6DAF), 1529070330);
  EXPECT_EQ(DosToUnixTime(0x4A6143C0), 1488357000);
  EXPECT_EQ(DateTimeToUnix(2038, 1, 19, 3, 14, 6), 2147483646);
  // 2147483648 seconds is one past the signed 32-bit range and wraps to the lowest value.
  EXPECT_EQ(DateTimeToUnix(2038, 1, 19, 3, 14, 8), -2147483647 - 1);
}

// Years 20 to 99 belong to the 1900s and 00 to 19 to the 2000s. A day past the month's end is
// valid and runs on, so 02/30/99 is March 2, 1999; a month of 00 or 13 is not valid, nor is a
// one-digit month without its leading blank or zero.
TEST(Dates, DateTexts) {
  struct Case {
    const char* text;
    bool valid;
    int32_t julian;
  };
  const Case cases[] = {
      {"12/31/90", true, 2448257}, {"07/04/65", true, 2438946}, {"01/01/20", true, 2422325},
      {"12/31/19", true, 2458849}, {"02/30/99", true, 2451240}, {"02/31/90", true, DateToJulian(1990, 3, 3)},
      {"01/01/19", true, DateToJulian(2019, 1, 1)},           {" 1/ 5/90", true, DateToJulian(1990, 1, 5)},
      {"00/00/00", false, 0},      {"", false, 0},              {"13/01/90", false, DateStrToJulian("13/01/90")},
      {"00/10/90", false, DateStrToJulian("00/10/90")},       {"1/5/90", false, DateStrToJulian("1/5/90")},
      {"ab/cd/ef", false, 0},      {"01/01/ab", true, DateToJulian(2000, 1, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DateStrValid(c.text), c.valid);
    EXPECT_EQ(DateStrToJulian(c.text), c.julian);
  }
  // Every date from 1920 to 2019 agrees with the calendar day number.
  for (int y = 1920; y <= 2019; ++y) {
    for (int m = 1; m <= 12; ++m) {
      char text[16];
      // Only the 28th is tried, a day that every month has; y % 100 takes each two-digit year
      // once, 20 to 99 and then 00 to 19.
      std::snprintf(text, sizeof(text), "%02d/%02d/%02d", m, 28, y % 100);
      ASSERT_EQ(DateStrToJulian(text), DateToJulian(static_cast<uint16_t>(y), static_cast<uint16_t>(m), 28)) << text;
    }
  }
}

// $ and 0x mark hexadecimal, % binary and & octal, so &17 is 8 + 7 = 15. Text that is not wholly a
// number gives 0. Sixteen hexadecimal digits are taken as a 64-bit pattern, so all Fs are -1, and
// a seventeenth digit is too many.
TEST(Text, StrToNum) {
  struct Case {
    const char* text;
    int64_t value;
  };
  const Case cases[] = {
      {"  42 ", 42}, {"07", 7}, {"-7", -7}, {"$1F", 31}, {"0x1f", 31}, {"%101", 5}, {"&17", 15},
      {"", 0}, {"  ", 0}, {"-", 0}, {"4 2", 0}, {"12a", 0}, {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN}, {"9223372036854775807", INT64_MAX}, {"$FFFFFFFFFFFFFFFF", -1},
      {"$1FFFFFFFFFFFFFFFF", 0}, {"\t5", 5},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToNum(c.text), c.value) << '"' << c.text << '"';
}

TEST(Text, UpperCaseAndStrip) {
  EXPECT_EQ(UpperCase("readme.txt"), "README.TXT");
  EXPECT_EQ(UpperCase("09-_{}\x80\xe4\xff"), "09-_{}\x80\xe4\xff");
  EXPECT_EQ(StripBlanks("    ", ' '), "");
  EXPECT_EQ(StripBlanks("\t a ", ' '), "\t a");
  EXPECT_EQ(StripLeft("xxaxx", 'x'), "axx");
  EXPECT_EQ(StripRight("xxaxx", 'x'), "xxa");
}

TEST(Crc64, CheckValues) {
  EXPECT_EQ(Crc64TableEntry(0), 0u);
  EXPECT_EQ(Crc64TableEntry(1), 0x7AD870C830358979ULL);
  EXPECT_EQ(Crc64TableEntry(128), 0x95AC9329AC4BC9B5ULL);
  EXPECT_EQ(Crc64TableEntry(255), 0x29B7D047EFEC8728ULL);
  EXPECT_EQ(StringCrc64(""), 0xFFFFFFFFFFFFFFFFULL);
  EXPECT_EQ(StringCrc64("abc"), 0xF10896EFC03E0514ULL);
  EXPECT_EQ(StringCrc64("123456789"), 0xCAA717168609F281ULL);
  EXPECT_EQ(StringCrc64(UpperCase("readme.txt")), 0xD210AB7C6A2B922EULL);
  // With no bytes to add the sum stays as it was, while a null pointer gives all ones and drops
  // the sum passed in.
  EXPECT_EQ(Crc64Update(1234, "x", 0), 1234u);
  EXPECT_EQ(Crc64Update(1234, nullptr, 5), 0xFFFFFFFFFFFFFFFFULL);
}

TEST(Crc64, SplitRangesAndTheUnrolledLoopAgreeWithBytewise) {
  std::string data;
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<char>(i * 31 + 7));
  // Steps of 13 give 24 lengths from 0 to 299, which between them leave every remainder modulo 8
  // and 16, so a loop unrolled by either meets each size of tail. At 299 the split falls after 99
  // bytes.
  for (size_t length = 0; length <= data.size(); length += 13) {
    uint64_t bytewise = ~uint64_t{0};
    for (size_t i = 0; i < length; ++i) bytewise = Crc64Update(bytewise, data.data() + i, 1);
    uint64_t whole = Crc64Update(~uint64_t{0}, data.data(), static_cast<uint32_t>(length));
    uint64_t split = Crc64Update(Crc64Update(~uint64_t{0}, data.data(), static_cast<uint32_t>(length / 3)),
                                 data.data() + length / 3, static_cast<uint32_t>(length - length / 3));
    EXPECT_EQ(whole, bytewise);
    EXPECT_EQ(split, bytewise);
  }
}

TEST(ShortStr, AssignmentKeepsBytesPastTheLengthAndBoundsDamage) {
  ShortStr<8> field;
  std::memset(&field, 'z', sizeof(field));
  field.Assign("1.12 A3");
  EXPECT_EQ(field.Len, 7);
  EXPECT_EQ(field.Chars[7], 'z');
  field.Assign("123456789");
  EXPECT_EQ(field.View(), "12345678");

  ShortStr<4> damaged;
  // The literal is in two pieces because a to d are hexadecimal digits and would be read as part
  // of the \x escape.
  std::memcpy(&damaged, "\xC8" "abcd", 5);  // length byte 200 in a field of 4
  ShortStr<30> wide{};
  wide.Assign(damaged);
  EXPECT_EQ(wide.Len, 4);
  EXPECT_EQ(wide.View(), "abcd");
  EXPECT_FALSE(damaged.Equals("abcd"));
}

int g_pauses = 0;
// Takes the place of DelayMs as RetryPause, so that the pauses of 20 refused attempts are counted
// instead of taking two seconds.
void CountPause(int32_t ms) {
  EXPECT_EQ(ms, 100);
  ++g_pauses;
}

TEST(FileAccess, RetriesOnlyWhileAccessIsDenied) {
  test::Installation dir;
  dir.MakeDir("denied");  // opening a directory for writing is refused
  dir.WriteText("present", "abc");
  RetryPause = CountPause;
  OpenMode = 66;

  RecordFile file;
  file.Bind(dir.Path("missing"));
  g_pauses = 0;
  EXPECT_FALSE(OpenRetry(file, 1, 2));
  EXPECT_EQ(LastFileError, 2);
  EXPECT_EQ(g_pauses, 0);

  file.Bind(dir.Path("denied"));
  g_pauses = 0;
  EXPECT_FALSE(OpenRetry(file, 1, 2));
  EXPECT_EQ(LastFileError, 5);
  EXPECT_EQ(g_pauses, 20);  // 20 attempts, each followed by a pause
  EXPECT_EQ(OpenMode.load(), 66);  // left as it was

  EXPECT_FALSE(CreateRetry(file, 1, 66));
  EXPECT_EQ(g_pauses, 40);
  EXPECT_EQ(OpenMode.load(), 66);

  file.Bind(dir.Path("present"));
  ASSERT_TRUE(OpenRetry(file, 2, 2));
  char record[2];
  EXPECT_TRUE(ReadRetry(file, record));
  EXPECT_FALSE(ReadRetry(file, record));  // one byte left: a partial record
  EXPECT_EQ(LastFileError, 100);
  EXPECT_FALSE(SeekRetry(file, -1));
  EXPECT_EQ(g_pauses, 40);
  file.Close();
  // RetryPause is shared by the whole process, so the real pause is put back for the tests that
  // follow.
  RetryPause = DelayMs;
}

TEST(FileAccess, ReplaceEraseAndExists) {
  test::Installation dir;
  dir.WriteText("a", "new");
  EXPECT_EQ(ReplaceFile(dir.Path("a"), dir.Path("b")), 0);  // missing destination
  EXPECT_EQ(dir.Read("b"), test::Bytes({'n', 'e', 'w'}));
  dir.WriteText("c", "old");
  EXPECT_EQ(ReplaceFile(dir.Path("missing"), dir.Path("c")), 2);
  EXPECT_TRUE(dir.Exists("c"));  // a failed rename leaves the destination
  EXPECT_FALSE(EraseFile(dir.Path("missing")));
  EXPECT_EQ(LastFileError, 2);
  EXPECT_TRUE(EraseFile(dir.Path("c")));
  EXPECT_TRUE(PathExists(dir.Path("data")));
  EXPECT_FALSE(PathExists(dir.Path("c")));
  // Cut off at its zero byte, as a C string is, this path would name the existing file b.
  EXPECT_FALSE(PathExists(dir.Path("b") + std::string(1, '\0') + "x"));
}

// A socket whose close waits about a second: its peer reads nothing, its
// send buffer is full and it lingers.
int SlowToCloseSocket() {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(::listen(listener, 1), 0);
  // The port was left 0 for bind, so the system chose a free one; it is read back here for the
  // connect.
  EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  int sender = ::socket(AF_INET, SOCK_STREAM, 0);
  // Nobody accepts: the connection completes in the listener's queue and its data is never read.
  EXPECT_EQ(::connect(sender, reinterpret_cast<sockaddr*>(&address), length), 0);
  ::fcntl(sender, F_SETFL, O_NONBLOCK);
  std::string chunk(65536, 'x');
  // The socket does not block here, so send fails instead of waiting once the buffers are full,
  // and that ends the loop.
  while (::send(sender, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
  }
  ::fcntl(sender, F_SETFL, 0);
  // Linger on, for one second: close waits up to that long for the unsent data.
  linger slow{1, 1};
  ::setsockopt(sender, SOL_SOCKET, SO_LINGER, &slow, sizeof(slow));
  return sender;  // the listener stays open, so the connection does
}

// The descriptors are handed over for closing, the slow socket last. A write to /dev/full, which
// always reports a full disk, must then wait for those closes before it gives up.
TEST(Platform, AFullDiskWaitsForTheFilesBeingLetGo) {
  test::Installation dir;
  std::vector<int> fds;
  for (int i = 0; i < 100; ++i) {
    dir.WriteText("f" + std::to_string(i), "x");
    int fd = ::open(dir.Path("f" + std::to_string(i)).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  fds.push_back(SlowToCloseSocket());
  // A copy is given away, so that fds still has the numbers to check at the end.
  std::vector<int> handed = fds;
  auto start = std::chrono::steady_clock::now();
  CloseInBackground(std::move(handed));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));  // not waited for

  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  EXPECT_EQ(platform::Write(full, "x", 1), platform::kWriteFailed);  // still full after the closes
  // Measured from before the handover: the socket's close lasts about a second, so a write that
  // had not waited would have failed far sooner.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  ::close(full);
  // full may have been given a number that the background closes had just freed, so it has to be
  // closed before this check.
  for (int fd : fds) EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << fd;  // all of them closed
  EXPECT_FALSE(FinishClosing());
}

}  // namespace
}  // namespace corvak
