// The process itself: its limits and processors, users and groups,
// locks, signals, the clock and the console.
#include "support/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <malloc.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "support/platform_internal.h"
#include "support/platform_walk.h"

namespace corvak::platform {

// The soft limit, read anew at each call, so a raise by RaiseOpenFileLimit shows here. An
// unlimited or unreadable limit gives 1024, so that callers which divide it or count up to it have
// a finite number.
size_t OpenFileLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  return static_cast<size_t>(limit.rlim_cur);
}

size_t UsableProcessors() {
  // A mask as large as the kernel's, tried in growing sizes: a machine may
  // have more processors than a cpu_set_t holds.
  for (size_t processors = CPU_SETSIZE; processors <= 64 * CPU_SETSIZE; processors *= 2) {
    cpu_set_t* set = CPU_ALLOC(processors);
    if (set == nullptr) break;
    // The size in bytes, rounded up to whole words. The kernel and CPU_COUNT_S must both get this
    // size, not the number of processors.
    size_t size = CPU_ALLOC_SIZE(processors);
    int result = ::sched_getaffinity(0, size, set);
    size_t count = result == 0 ? static_cast<size_t>(CPU_COUNT_S(size, set)) : 0;
    CPU_FREE(set);
    if (result == 0) return std::max<size_t>(1, count);
    // EINVAL means that the mask was smaller than the kernel's, so the next round doubles it.
    // Another error would not go away with a larger mask.
    if (errno != EINVAL) break;
  }
  // Counts the processors online, not those this process may run on, so it serves only when the
  // mask cannot be read.
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<size_t>(online) : 1;
}

void RaiseOpenFileLimit() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  // Raising the soft limit up to the hard one needs no privilege. If the call fails, the old limit
  // simply stays.
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void ReserveDescriptors() {
  // A conversion holds at most 1024 old files for its step, whose commit
  // holds at most two batches of 1024 at once, beside the threads' own.
  constexpr size_t kHeldAtMost = 4096;
  // Descriptor numbers end one below the limit: with a limit of 1024 the duplicate asks for 1023,
  // since asking for 1024 would fail. With a limit of 65536 it asks for 4095. The table keeps its
  // size after both descriptors are closed.
  const size_t room = std::min(OpenFileLimit(), kHeldAtMost);
  const int any = ::open("/", O_PATH | O_CLOEXEC);
  if (any < 0) return;
  // The lowest free number at or above the last: the table grows to hold it.
  const int last = ::fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(room) - 1);
  if (last >= 0) ::close(last);
  ::close(any);
}

// Blocks from this size up get a mapping of their own, which free returns to the system at once.
// Setting the threshold also stops glibc from raising it by itself as such blocks are freed.
void GiveLargeBlocksBack() {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kLargeBlockBytes));
#endif
}

// Codes made from an errno are 1000 plus that number. EMFILE is this process's own limit, ENFILE
// the whole system's.
bool IsOutOfResources(int code) { return code == 1000 + EMFILE || code == 1000 + ENFILE || code == 1000 + ENOMEM; }

// With a limit of 1024 and 0, 1 and 2 open, the listing itself takes 3: four entries are counted,
// one is taken off, and 1021 are free. The answer holds for that moment only, as other threads may
// open files. If the listing cannot be read, the whole limit is returned.
size_t FreeDescriptors() {
  const size_t limit = OpenFileLimit();
  int fd = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return limit;
  DIR* listing = ::fdopendir(fd);
  // fdopendir takes over the descriptor only when it succeeds; after that closedir closes it.
  if (listing == nullptr) {
    ::close(fd);
    return limit;
  }
  // Only the numbers below the limit count: a descriptor inherited above
  // it takes none of the numbers a new open may get.
  size_t open = 0;
  while (dirent* entry = ::readdir(listing))
    if (entry->d_name[0] != '.' && std::strtoull(entry->d_name, nullptr, 10) < limit) ++open;
  ::closedir(listing);
  open = open > 0 ? open - 1 : 0;  // the listing's own
  return open < limit ? limit - open : 0;
}

bool RunningAsRoot() { return ::geteuid() == 0; }

namespace {

// The process's user and group, asked once and again after BecomeUser:
// nothing else changes them.
std::atomic<int64_t> effective_uid{-1};
// Wider than an id, so that -1 can mean "not asked yet" without taking a value from the 32-bit
// ids.
std::atomic<int64_t> effective_gid{-1};

}  // namespace

uint32_t EffectiveUserId() {
  int64_t id = effective_uid.load();
  if (id < 0) effective_uid = id = ::geteuid();
  return static_cast<uint32_t>(id);
}

uint32_t EffectiveGroupId() {
  int64_t id = effective_gid.load();
  if (id < 0) effective_gid = id = ::getegid();
  return static_cast<uint32_t>(id);
}

namespace {

// The user database's entry for `uid` in `*entry`, its texts in `*text`.
bool FindUser(uint32_t uid, struct passwd* entry, std::vector<char>* text) {
  // A user without an entry is not an error to getpwuid_r: it returns 0 and leaves `found` null,
  // so both are checked. The strings in `*entry` point into `*text`, which must live as long and
  // not be resised meanwhile.
  struct passwd* found = nullptr;
  text->resize(16384);
  return ::getpwuid_r(uid, entry, text->data(), text->size(), &found) == 0 && found != nullptr;
}

}  // namespace

bool UserHasEntry(uint32_t uid) {
  struct passwd entry;
  std::vector<char> text;
  return FindUser(uid, &entry, &text);
}

std::string UserName(uint32_t uid) {
  struct passwd entry;
  std::vector<char> text;
  return FindUser(uid, &entry, &text) ? std::string(entry.pw_name) : std::to_string(uid);
}

std::string GroupName(uint32_t gid) {
  struct group entry;
  struct group* found = nullptr;
  std::vector<char> text(16384);
  return ::getgrgid_r(gid, &entry, text.data(), text.size(), &found) == 0 && found != nullptr
             ? std::string(entry.gr_name)
             : std::to_string(gid);
}

// Needs the privilege to change ids. A false return does not undo the steps already taken, so the
// process may be left with new groups but its old user.
bool BecomeUser(uint32_t uid, uint32_t fallback_gid, std::string* why) {
  gid_t gid = fallback_gid;
  // A user without an entry gets the fallback group, and that one alone.
  std::vector<gid_t> groups{gid};
  struct passwd entry;
  std::vector<char> text;
  if (FindUser(uid, &entry, &text)) {
    gid = entry.pw_gid;
    int count = 64;
    groups.assign(static_cast<size_t>(count), 0);
    // When the array is too small, the call fails and puts the number needed in `count`: for 100
    // groups the first try sets it to 100, and the second has room for them.
    if (::getgrouplist(entry.pw_name, gid, groups.data(), &count) < 0) {
      groups.assign(static_cast<size_t>(count), 0);
      if (::getgrouplist(entry.pw_name, gid, groups.data(), &count) < 0) {
        *why = "cannot read the groups of user " + std::string(entry.pw_name);
        return false;
      }
    }
    groups.resize(static_cast<size_t>(count));
  }
  auto failed = [&](const char* what) {
    *why = std::string(what) + ": " + std::strerror(errno);
    return false;
  };
  // The order matters: groups, then group, then user. Once the user is no longer root, the process
  // may not change its groups.
  if (::setgroups(groups.size(), groups.data()) != 0) return failed("setting the supplementary groups");
  // Forgotten before the ids change, so that a failure in a later step does not leave the old
  // answers standing.
  effective_uid = -1;
  effective_gid = -1;
  // Real, effective and saved ids are all set, since a process may return to whichever of them is
  // left behind.
  if (::setresgid(gid, gid, gid) != 0) return failed("setting the group");
  if (::setresuid(uid, uid, uid) != 0) return failed("setting the user");
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (::getresuid(&ruid, &euid, &suid) != 0 || ruid != uid || euid != uid || suid != uid ||
      ::getresgid(&rgid, &egid, &sgid) != 0 || rgid != gid || egid != gid || sgid != gid) {
    *why = "the user or group did not change";
    return false;
  }
  // This call has to fail. If it succeeds, the process still had the means to become root, and the
  // change is reported as failed.
  if (uid != 0 && ::setuid(0) == 0) {
    *why = "root could be taken back";
    return false;
  }
  return true;
}

// Does not wait for the lock. The lock belongs to the open file, not to the process: it lasts
// until the last duplicate of `fd` is closed, and a second open of the file in this same process
// finds it held. `*why` is set only for kFailed.
LockResult LockExclusive(int fd, FailureNote* why) {
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r == 0) return LockResult::kLocked;
  if (errno == EWOULDBLOCK) return LockResult::kHeldElsewhere;
  if (errno == ENOLCK || errno == EOPNOTSUPP || errno == ENOSYS) return LockResult::kUnsupported;
  *why = {errno, nullptr};
  return LockResult::kFailed;
}

bool FindLockHolder(int fd, LockHolder* holder) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  char id[64];
  // The spaces on both sides make the match a whole field, so inode 1096 is not found within
  // 10962283.
  std::snprintf(id, sizeof(id), " %02x:%02x:%llu ", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  // "1: FLOCK  ADVISORY  WRITE 4711 fe:00:10962283 0 EOF"; a waiter's line
  // has "->" after its number.
  const std::string table = ReadProcFile("/proc/locks");
  for (size_t at = 0; at < table.size();) {
    size_t end = std::min(table.find('\n', at), table.size());
    const std::string line = table.substr(at, end - at);
    at = end + 1;
    if (line.find(id) == std::string::npos || line.find("->") != std::string::npos ||
        line.find(" FLOCK ") == std::string::npos)
      continue;
    int pid = 0;
    // The holder's number follows the five letters of WRITE. A number of 0 or less names no
    // process to look up.
    if (std::sscanf(line.c_str() + line.find("WRITE") + 5, "%d", &pid) != 1 || pid <= 0) return false;
    holder->Pid = pid;
    const std::string proc = "/proc/" + std::to_string(pid);
    holder->Command = ReadProcFile((proc + "/comm").c_str());
    if (!holder->Command.empty() && holder->Command.back() == '\n') holder->Command.pop_back();
    struct stat owner;
    // The directory's owner stands for the process's user. Uid is 0 when the owner is unknown,
    // which would read as root, so KnownUser must be checked first.
    holder->KnownUser = ::stat(proc.c_str(), &owner) == 0;
    holder->Uid = holder->KnownUser ? owner.st_uid : 0;
    return true;
  }
  return false;
}

// By default either signal ends the process. Ignored, they let the write fail with EPIPE or EFBIG,
// which the writer can handle.
void IgnoreSignalsOfFailedWrites() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// Plain pointers in atomics, because the handler may run at any instant and can neither take a
// lock nor allocate.
std::atomic<const char*> stop_line{nullptr};
std::atomic<void (*)()> before_stop_line{nullptr};
std::atomic<void (*)(const char*, const char*)> after_stop_line{nullptr};

void WriteInHandler(const char* text) { WriteInSignalHandler(STDERR_FILENO, text); }

// Writes the stop line and ends the program by the same signal, so that
// its shell sees 128 plus the signal's number.
void StopBySignal(int signal_number) {
  // The signal is blocked while its handler runs, so the one raised at the end takes effect when
  // the handler returns, by then with the default action.
  const char* line = stop_line.load();
  if (line != nullptr) {
    if (void (*before)() = before_stop_line.load(); before != nullptr) before();
    const char* name = signal_number == SIGINT ? "SIGINT" : signal_number == SIGTERM ? "SIGTERM" : "SIGHUP";
    WriteInHandler("corvak-upgrade: stopped by ");
    WriteInHandler(name);
    WriteInHandler("; ");
    WriteInHandler(line);
    if (void (*after)(const char*, const char*) = after_stop_line.load(); after != nullptr) after(name, line);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

}  // namespace

// Both functions run inside the signal handler and must keep to calls allowed there. Neither is
// called while no stop line is set.
void BeforeStopLine(void (*before)()) { before_stop_line = before; }
void AfterStopLine(void (*after)(const char*, const char*)) { after_stop_line = after; }

void WriteInSignalHandler(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void UtcTimeText(char (&text)[kUtcTimeTextBytes]) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  UtcTimeTextAt(now.tv_sec, static_cast<uint32_t>(now.tv_nsec / 1000000), text);
}

void UtcTimeTextAt(int64_t seconds, uint32_t milliseconds, char (&text)[kUtcTimeTextBytes]) {
  // The civil date of a count of days since 1970-01-01, in the proleptic
  // Gregorian calendar, by eras of 400 years (146097 days) that begin on
  // 1 March, so that a leap day ends its year.
  int64_t days = seconds / 86400;
  int64_t of_day = seconds % 86400;
  // Division rounds towards zero, so times before 1970 are moved back a day: -1 becomes day -1 and
  // second 86399, which is 1969-12-31T23:59:59.
  if (of_day < 0) {
    of_day += 86400;
    --days;
  }
  days += 719468;  // from 0000-03-01
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  // Takes out the leap days so that years of 365 days remain. For 2000-02-29, day 146096 of era 4,
  // this is (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400, a year too
  // many.
  const int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Five months from March on have 153 days together. Day 30 gives 152 / 153 = 0, March; day 31
  // gives 157 / 153 = 1, April, and the next line makes it the 1st.
  const int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const int64_t day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
  const int64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  // January and February end the year that began in March, so they belong to the next civil year.
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  const int64_t fields[] = {year, month, day, of_day / 3600, of_day / 60 % 60, of_day % 60, milliseconds % 1000};
  const int widths[] = {4, 2, 2, 2, 2, 2, 3};
  const char after[] = {'-', '-', 'T', ':', ':', '.', 'Z'};
  size_t at = 0;
  for (size_t i = 0; i < 7; ++i) {
    // Each field has a fixed width, filled from its last digit with leading zeros; a year below 0
    // is written as 0000. The text takes 24 characters and a closing NUL.
    int64_t value = fields[i] < 0 ? 0 : fields[i];
    for (int digit = widths[i] - 1; digit >= 0; --digit) {
      text[at + static_cast<size_t>(digit)] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    at += static_cast<size_t>(widths[i]);
    text[at++] = after[i];
  }
  text[at] = '\0';
}

void SayWhenStopped(const char* line) {
  // Only the pointer is kept, so the text must stay valid until another replaces it. It is stored
  // before the handlers go in, and later calls change the line alone.
  stop_line = line;
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_handler = StopBySignal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
  });
}

// A signal handled meanwhile may end the sleep early.
void SleepMs(int32_t ms) {
  if (ms <= 0) return;
  struct timeval tv;
  tv.tv_sec = ms / 1000;
  // The microseconds must stay below a million: 1500 ms is split into 1 s and 500000 µs.
  tv.tv_usec = (ms % 1000) * 1000;
  ::select(0, nullptr, nullptr, nullptr, &tv);
}

// Counts from an unspecified start, so only differences mean something; setting the clock does not
// make it jump.
double MonotonicSeconds() {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

LocalTime Now() {
  // The clock is read at every call; the local calendar fields are worked
  // out again only when the second has changed.
  thread_local time_t last_second = -1;
  thread_local LocalTime last;
  time_t t = ::time(nullptr);
  if (t == last_second) return last;
  struct tm tm;
  ::localtime_r(&t, &tm);
  LocalTime& lt = last;
  last_second = t;
  lt.Year = static_cast<uint16_t>(tm.tm_year + 1900);
  lt.Month = static_cast<uint16_t>(tm.tm_mon + 1);
  lt.Day = static_cast<uint16_t>(tm.tm_mday);
  lt.Hour = static_cast<uint16_t>(tm.tm_hour);
  lt.Minute = static_cast<uint16_t>(tm.tm_min);
  lt.Second = static_cast<uint16_t>(tm.tm_sec);
  return lt;
}

void Abort(std::string_view why) {
  // Built whole first, so that the message goes out in a single write.
  std::string line = "corvak-upgrade: " + std::string(why) + "\n";
  [[maybe_unused]] ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  std::abort();
}

namespace {

void WriteAll(int fd, std::string_view text) {
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only a part, as a pipe can, so the next one goes on from `done`.
    ssize_t r = ::write(fd, text.data() + done, text.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;  // nothing sensible to do when the console is gone
    done += static_cast<size_t>(r);
  }
}

}  // namespace

void WriteStdout(std::string_view text) { WriteAll(STDOUT_FILENO, text); }
void WriteStderr(std::string_view text) { WriteAll(STDERR_FILENO, text); }

// 0 means that stderr is no terminal; 80 stands in for a terminal that does not tell its width.
size_t StderrTerminalColumns() {
  if (::isatty(STDERR_FILENO) != 1) return 0;
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

bool StandardStreamsDiffer() {
  struct stat out {
  }, err{};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(STDERR_FILENO, &err) != 0) return true;
  // The same device and inode mean one and the same target, as after 2>&1. If either stream cannot
  // be examined, they count as different.
  return out.st_dev != err.st_dev || out.st_ino != err.st_ino;
}

}  // namespace corvak::platform
