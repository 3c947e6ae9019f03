#include "support/replaced_files.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "support/parallel.h"
#include "support/platform.h"

namespace corvak {

namespace {

// Many replaced files are closed by one closer at a time, which closes its
// files from many threads: the waits it makes are the device's, not the
// processor's. A few are closed at once, where they are handed over.
constexpr size_t kClosingThreads = 32;
constexpr size_t kBackgroundCloseAtLeast = 64;

std::mutex closer_mutex;
std::thread closer;                // guarded by closer_mutex
std::atomic<bool> closing{false};  // the closer has files left to close
std::vector<int> deferred;         // guarded by closer_mutex

void CloseAll(const std::vector<int>& fds) {
  RunInParallel(fds.size(), kClosingThreads, [&](size_t i) { platform::Close(fds[i]); });
}

}  // namespace

void CloseInBackground(std::vector<int> fds) {
  if (fds.size() < kBackgroundCloseAtLeast) {
    for (int fd : fds) platform::Close(fd);  // a few waits, not worth a thread
    return;
  }
  std::lock_guard<std::mutex> lock(closer_mutex);
  if (closer.joinable()) closer.join();
  closing = true;
  platform::SetFullDiskWaiter(FinishClosing);
  auto close_them = [fds = std::move(fds)] {
    CloseAll(fds);
    closing = false;
  };
  try {
    closer = std::thread(close_them);
  } catch (const std::system_error&) {  // no thread to be had: close them here
    close_them();
  } catch (const std::bad_alloc&) {  // nor memory for one
    close_them();
  }
}

void DeferClosing(std::vector<int> fds) {
  if (fds.size() < kBackgroundCloseAtLeast) return CloseInBackground(std::move(fds));  // closed at once
  std::lock_guard<std::mutex> lock(closer_mutex);
  platform::SetFullDiskWaiter(FinishClosing);
  deferred.insert(deferred.end(), fds.begin(), fds.end());
}

void CloseDeferredInBackground() {
  std::vector<int> fds;
  {
    std::lock_guard<std::mutex> lock(closer_mutex);
    fds.swap(deferred);
  }
  CloseInBackground(std::move(fds));
}

bool FinishClosing() {
  std::lock_guard<std::mutex> lock(closer_mutex);
  bool was_closing = closing || !deferred.empty();
  if (closer.joinable()) closer.join();
  CloseAll(deferred);
  deferred.clear();
  return was_closing;
}

}  // namespace corvak
