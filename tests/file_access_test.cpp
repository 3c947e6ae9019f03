// File access with retries, and the rename, erase and existence helpers.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/file_access.h"
#include "tests/harness.h"

namespace corvak::test {
namespace {

int g_pauses = 0;
void CountPause(int32_t ms) {
  EXPECT_EQ(ms, 100);
  ++g_pauses;
}

// The effective user of the process for the length of a scope.
class ScopedEffectiveUser {
 public:
  explicit ScopedEffectiveUser(uid_t uid) : ok_(::seteuid(uid) == 0) {}
  ~ScopedEffectiveUser() {
    if (ok_) {
      EXPECT_EQ(::seteuid(0), 0);
    }
  }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

TEST(FileAccess, RetriesOnlyWhileAccessIsDenied) {
  test::Installation dir;
  dir.MakeDir("directory");
  dir.WriteText("present", "abc");
  Scoped pause(RetryPause, CountPause);
  Scoped mode(OpenMode, uint8_t{66});

  RecordFile file;
  file.Bind(dir.Path("missing"));
  g_pauses = 0;
  EXPECT_FALSE(OpenRetry(file, 1, 2));
  EXPECT_EQ(LastFileError, 2);
  EXPECT_EQ(g_pauses, 0);

  // Access denied by a right that may yet be given: tried again.
  file.Bind(dir.Path("present"));
  g_pauses = 0;
  {
    ScopedEffectiveUser other(4242);  // the installation's directory is root's alone
    ASSERT_TRUE(other.ok()) << "the tests run as root";
    EXPECT_FALSE(OpenRetry(file, 1, 2));
    EXPECT_EQ(LastFileError, 5);
    EXPECT_EQ(g_pauses, 20);  // 20 attempts, each followed by a pause
    EXPECT_EQ(OpenMode.load(), 66);  // left as it was
    file.Bind(dir.Path("new"));
    EXPECT_FALSE(CreateRetry(file, 1, 66));
    EXPECT_EQ(g_pauses, 40);
    EXPECT_EQ(OpenMode.load(), 66);
  }

  // A directory in a file's place, which waiting does not mend: tried once.
  file.Bind(dir.Path("directory"));
  EXPECT_FALSE(OpenRetry(file, 1, 2));
  EXPECT_EQ(LastFileError, 5);
  EXPECT_EQ(g_pauses, 40);

  file.Bind(dir.Path("present"));
  ASSERT_TRUE(OpenRetry(file, 2, 2));
  char record[2];
  EXPECT_TRUE(ReadRetry(file, record));
  EXPECT_FALSE(ReadRetry(file, record));  // one byte left: a partial record
  EXPECT_EQ(LastFileError, 100);
  EXPECT_FALSE(SeekRetry(file, -1));
  EXPECT_EQ(g_pauses, 40);
  file.Close();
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
  EXPECT_FALSE(PathExists(dir.Path("b") + std::string(1, '\0') + "x"));
}

}  // namespace
}  // namespace corvak::test
