// TFileBuffer: refills that re-read a straddling record, writes split
// across a flush, and the open types.

#include <gtest/gtest.h>

#include <algorithm>

#include "support/file_access.h"
#include "support/file_buffer.h"
#include "tests/harness.h"

namespace corvak {
namespace {

using test::Bytes;

Bytes Numbered(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

// Reads `name` record by record as the index builder does.
std::vector<Bytes> ReadAll(const std::string& name, int32_t record_size, int32_t buffer_size, bool* last_whole) {
  TFileBuffer file(PosixPlatform(), buffer_size);
  std::vector<Bytes> records;
  EXPECT_TRUE(file.Open(name, record_size, TFileBuffer::kOpenExisting, 66, 0));
  *last_whole = true;
  while (!file.EndOfFile()) {
    Bytes record(static_cast<size_t>(record_size), 0xAA);
    *last_whole = file.ReadRecord(record.data());
    records.push_back(record);
  }
  return records;
}

TEST(FileBuffer, ReadsEveryRecordWholeAcrossRefills) {
  struct Case {
    size_t file_size;
    int32_t record_size, buffer_size;
  };
  const Case cases[] = {{0, 8, 64}, {8192, 8, 8192}, {495 * 40, 495, 8192}, {121 * 300, 121, 16384}, {70, 8, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file_size);
    test::Installation dir;
    Bytes content = Numbered(c.file_size);
    dir.Write("f", content);
    bool last_whole = false;
    std::vector<Bytes> records = ReadAll(dir.Path("f"), c.record_size, c.buffer_size, &last_whole);
    size_t whole = c.file_size / static_cast<size_t>(c.record_size);
    size_t rest = c.file_size % static_cast<size_t>(c.record_size);
    ASSERT_EQ(records.size(), whole + (rest ? 1 : 0));
    for (size_t i = 0; i < whole; ++i) {
      Bytes expected(content.begin() + static_cast<long>(i * c.record_size),
                     content.begin() + static_cast<long>((i + 1) * c.record_size));
      ASSERT_EQ(records[i], expected) << "record " << i;
    }
    EXPECT_EQ(last_whole, rest == 0);
    if (rest) {
      // The partial record's bytes arrive at the start; the rest is untouched.
      EXPECT_EQ(Bytes(records.back().begin(), records.back().begin() + static_cast<long>(rest)),
                Bytes(content.end() - static_cast<long>(rest), content.end()));
      EXPECT_EQ(records.back()[rest], 0xAA);
    }
  }
}

TEST(FileBuffer, AppendsAcrossTheBufferEnd) {
  test::Installation dir;
  Bytes content = Numbered(5000);
  {
    TFileBuffer file(PosixPlatform(), 4096);
    // Records of 8 bytes that do not fit the buffer's end are split.
    ASSERT_TRUE(file.Open(dir.Path("out"), 8, TFileBuffer::kCreateTruncate, 66, 0));
    EXPECT_TRUE(file.Created());
    for (size_t at = 0; at < content.size(); at += 8) file.WriteRecord(content.data() + at);
    EXPECT_EQ(file.WriteError(), 0);
  }  // destruction flushes and closes
  EXPECT_EQ(dir.Read("out"), content);
}

void NoPause(int32_t) {}

TEST(FileBuffer, OpenTypes) {
  test::Installation dir;
  test::Scoped no_pause(RetryPause, NoPause);
  TFileBuffer file(PosixPlatform(), 64);
  EXPECT_FALSE(file.Open(dir.Path("missing"), 1, TFileBuffer::kOpenExisting, 66, 0));
  dir.MakeDir("blocked");
  EXPECT_FALSE(file.Open(dir.Path("blocked"), 1, TFileBuffer::kCreateTruncate, 66, 0));

  // A create replaces what stood at the name.
  dir.Write("tail", {1, 2, 3});
  ASSERT_TRUE(file.Open(dir.Path("tail"), 1, TFileBuffer::kCreateTruncate, 66, 0));
  EXPECT_TRUE(file.Created());
  uint8_t four = 4;
  file.WriteRecord(&four);
  file.Close();
  EXPECT_EQ(dir.Read("tail"), Bytes({4}));

  ASSERT_TRUE(file.Open(dir.Path("tail"), 1, TFileBuffer::kOpenExisting, 66, 100));  // past the end
  EXPECT_TRUE(file.EndOfFile());
  file.Close();
}

TEST(FileBuffer, KeepsAFailedWriteForItsCaller) {
  test::Installation dir;
  dir.Write("read-only", {});
  TFileBuffer file(PosixPlatform(), 16);
  // Opened for reading only, so every write fails.
  ASSERT_TRUE(file.Open(dir.Path("read-only"), 8, TFileBuffer::kOpenExisting, 64, 0));
  Bytes record(8, 1);
  for (int i = 0; i < 5; ++i) file.WriteRecord(record.data());
  file.Close();
  EXPECT_NE(file.WriteError(), 0);
  EXPECT_EQ(file.ReadError(), 0);
}

}  // namespace
}  // namespace corvak
