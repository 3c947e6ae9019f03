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

  RecordFile file(PosixPlatform());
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
    EXPECT_EQ(g_pauses, 20);         // 20 attempts, each followed by a pause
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
  EXPECT_FALSE(SeekRetry(file, -1));
  EXPECT_EQ(g_pauses, 40);
  file.Close();
}

}  // namespace
}  // namespace corvak::test
