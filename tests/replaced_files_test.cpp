// Letting go of replaced files in the background, and the full disk that waits for them.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "support/platform.h"
#include "support/replaced_files.h"
#include "tests/harness.h"

namespace corvak::test {
namespace {

// A socket whose close waits three seconds: its peer reads nothing, its
// send buffer is full and it lingers.
int SlowToCloseSocket() {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(::listen(listener, 1), 0);
  EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  int sender = ::socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(::connect(sender, reinterpret_cast<sockaddr*>(&address), length), 0);
  ::fcntl(sender, F_SETFL, O_NONBLOCK);
  std::string chunk(65536, 'x');
  while (::send(sender, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
  }
  ::fcntl(sender, F_SETFL, 0);
  linger slow{1, 3};
  ::setsockopt(sender, SOL_SOCKET, SO_LINGER, &slow, sizeof(slow));
  return sender;  // the listener stays open, so the connection does
}

TEST(Platform, AFullDiskWaitsForTheFilesBeingLetGo) {
  test::Installation dir;
  std::vector<int> fds;
  for (int i = 0; i < 100; ++i) {
    std::string name = std::string("f").append(std::to_string(i));  // see Numbered in each_base_test.cpp
    dir.WriteText(name, "x");
    int fd = ::open(dir.Path(name).c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  fds.push_back(SlowToCloseSocket());
  std::vector<int> handed = fds;
  auto start = std::chrono::steady_clock::now();
  CloseInBackground(PosixPlatform(), std::move(handed));
  // Not waited for: far less than the socket's close, with room for a
  // busy machine to be slow to start the closer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));

  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  EXPECT_EQ(platform::Write(full, "x", 1), platform::kWriteFailed);  // still full after the closes
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  ::close(full);
  for (int fd : fds) EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << fd;  // all of them closed
  EXPECT_FALSE(FinishClosing());
}

std::vector<int> OpenFiles(test::Installation& dir, int count) {
  std::vector<int> fds;
  for (int i = 0; i < count; ++i) {
    std::string name = std::string("f").append(std::to_string(i));
    dir.WriteText(name, "x");
    int fd = ::open(dir.Path(name).c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    fds.push_back(fd);
  }
  return fds;
}

bool AllOpen(const std::vector<int>& fds) {
  for (int fd : fds)
    if (::fcntl(fd, F_GETFD) == -1) return false;
  return true;
}

bool NoneOpen(const std::vector<int>& fds) {
  for (int fd : fds)
    if (::fcntl(fd, F_GETFD) != -1) return false;
  return true;
}

TEST(Platform, DeferredFilesStayOpenUntilLetGoOrTheDiskIsFull) {
  test::Installation dir;
  std::vector<int> few = OpenFiles(dir, 3);
  DeferClosing(PosixPlatform(), few);
  EXPECT_TRUE(NoneOpen(few));  // a few are not worth keeping

  std::vector<int> many = OpenFiles(dir, 100);
  DeferClosing(PosixPlatform(), many);
  EXPECT_TRUE(AllOpen(many));
  CloseDeferredInBackground();
  FinishClosing();
  EXPECT_TRUE(NoneOpen(many));

  // A write that finds the disk full lets them go and tries once more.
  many = OpenFiles(dir, 100);
  DeferClosing(PosixPlatform(), many);
  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  EXPECT_EQ(platform::Write(full, "x", 1), platform::kWriteFailed);
  ::close(full);
  EXPECT_TRUE(NoneOpen(many));
  EXPECT_FALSE(FinishClosing());

  // And so does the end of the run.
  many = OpenFiles(dir, 100);
  DeferClosing(PosixPlatform(), many);
  EXPECT_TRUE(FinishClosing());
  EXPECT_TRUE(NoneOpen(many));
}

}  // namespace
}  // namespace corvak::test
