#include "support/replaced_files.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "support/parallel.h"
#include "support/platform.h"
#include "support/platform_calls.h"

namespace corvak {

namespace {

// Many replaced files are closed by one closer at a time, which closes its
// files from many threads: the waits it makes are the device's, not the
// processor's. A few are closed at once, where they are handed over.
constexpr size_t kClosingThreads = 32;
constexpr size_t kBackgroundCloseAtLeast = 64;

// Files kept open until later, with the calls that close them.
struct Deferred {
  Platform* Files = nullptr;
  std::vector<int> Fds;
};

std::mutex closer_mutex;
std::thread closer;                // guarded by closer_mutex
std::atomic<bool> closing{false};  // the closer has files left to close
std::vector<Deferred> deferred;    // guarded by closer_mutex

void CloseAll(Platform& files, const std::vector<int>& fds) {
  RunInParallel(fds.size(), kClosingThreads, [&](size_t i) { files.Close(fds[i]); });
}

void CloseAllDeferred(const std::vector<Deferred>& all) {
  for (const Deferred& batch : all) CloseAll(*batch.Files, batch.Fds);
}

}  // namespace

void CloseInBackground(Platform& files, std::vector<int> fds) {
  if (fds.size() < kBackgroundCloseAtLeast) {
    for (int fd : fds) files.Close(fd);  // a few waits, not worth a thread
    return;
  }
  std::lock_guard<std::mutex> lock(closer_mutex);
  if (closer.joinable()) closer.join();
  closing = true;
  platform::SetFullDiskWaiter(FinishClosing);
  auto close_them = [&files, fds = std::move(fds)] {
    CloseAll(files, fds);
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

void DeferClosing(Platform& files, std::vector<int> fds) {
  if (fds.size() < kBackgroundCloseAtLeast) return CloseInBackground(files, std::move(fds));  // closed at once
  std::lock_guard<std::mutex> lock(closer_mutex);
  platform::SetFullDiskWaiter(FinishClosing);
  deferred.push_back({&files, std::move(fds)});
}

void CloseDeferredInBackground() {
  std::vector<Deferred> all;
  {
    std::lock_guard<std::mutex> lock(closer_mutex);
    all.swap(deferred);
  }
  for (Deferred& batch : all) CloseInBackground(*batch.Files, std::move(batch.Fds));
}

bool FinishClosing() {
  std::lock_guard<std::mutex> lock(closer_mutex);
  bool was_closing = closing || !deferred.empty();
  if (closer.joinable()) closer.join();
  CloseAllDeferred(deferred);
  deferred.clear();
  return was_closing;
}

}  // namespace corvak
