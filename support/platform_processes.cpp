// What other processes have in use, as /proc shows them: their working and
// root directories, and the files they hold open or map.
#include "support/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/parallel.h"
#include "support/platform_internal.h"

namespace corvak::platform {

namespace {

// The parent of process `pid`, from the fourth field of /proc/PID/stat
// (after the command, which may hold spaces and parentheses); 0 when it
// cannot be told.
int ParentOf(int pid) {
  const std::string stat = ReadProcFile(("/proc/" + std::to_string(pid) + "/stat").c_str());
  const size_t command_end = stat.rfind(')');
  if (command_end == std::string::npos || command_end + 4 >= stat.size()) return 0;
  return std::atoi(stat.c_str() + command_end + 4);
}

// This process and its ancestors.
std::set<int> OwnLine() {
  std::set<int> line{::getpid()};
  for (int pid = ::getppid(); pid > 1 && line.insert(pid).second;) pid = ParentOf(pid);
  return line;
}

// Looks into one process, through its directory in /proc, each name
// looked up from there; false when it cannot be looked into.
class ProcessReader {
 public:
  ProcessReader(int pid, ProcessLook* look) : look_(look) { use_.Pid = pid; }
  ~ProcessReader() {
    if (dir_ >= 0) ::close(dir_);
  }
  ProcessReader(const ProcessReader&) = delete;
  ProcessReader& operator=(const ProcessReader&) = delete;

  bool Read() {
    dir_ = ::open(("/proc/" + std::to_string(use_.Pid)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (dir_ < 0 || ::fstat(dir_, &st) != 0) return true;  // ended meanwhile
    use_.Uid = st.st_uid;
    const int comm = ::openat(dir_, "comm", O_RDONLY | O_CLOEXEC);
    if (comm >= 0) use_.Command = ReadAllAndClose(comm);
    if (!use_.Command.empty() && use_.Command.back() == '\n') use_.Command.pop_back();
    bool seen = Link(dir_, "cwd", ProcessUse::Kind::kWorkingDirectory);
    seen = Link(dir_, "root", ProcessUse::Kind::kRootDirectory) || seen;
    seen = OpenFiles() || seen;
    seen = MappedFiles() || seen;
    return seen || !denied_;
  }

 private:
  void Add(ProcessUse::Kind what, std::string path) {
    ProcessUse use = use_;
    use.What = what;
    use.Path = std::move(path);
    look_->Uses.push_back(std::move(use));
  }

  void NoteFailure() { denied_ = denied_ || errno == EACCES || errno == EPERM; }

  // Reads the link `name` in the directory `dir`; false when it cannot.
  bool ReadLink(int dir, const char* name, std::string* target) {
    char text[4096];
    const ssize_t n = ::readlinkat(dir, name, text, sizeof(text));
    if (n < 0) {
      NoteFailure();
      return false;
    }
    target->assign(text, static_cast<size_t>(n));
    return true;
  }

  bool Link(int dir, const char* name, ProcessUse::Kind what) {
    std::string target;
    if (!ReadLink(dir, name, &target)) return false;
    Add(what, target);
    return true;
  }

  bool OpenFiles() {
    const int fd_dir = ::openat(dir_, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* fds = fd_dir < 0 ? nullptr : ::fdopendir(fd_dir);
    if (fds == nullptr) {
      NoteFailure();
      if (fd_dir >= 0) ::close(fd_dir);
      return false;
    }
    while (dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      std::string target;
      // Pipes, sockets and the like name no path.
      if (ReadLink(::dirfd(fds), entry->d_name, &target) && !target.empty() && target[0] == '/')
        Add(ProcessUse::Kind::kOpenFile, target);
    }
    ::closedir(fds);
    return true;
  }

  // "address perms offset device inode path": the path starts at the
  // first slash after the inode.
  bool MappedFiles() {
    const int fd = ::openat(dir_, "maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      NoteFailure();
      return false;
    }
    const std::string maps = ReadAllAndClose(fd);
    std::set<std::string> mapped;
    for (size_t at = 0; at < maps.size();) {
      size_t end = maps.find('\n', at);
      if (end == std::string::npos) end = maps.size();
      const size_t path = maps.find('/', at);
      if (path < end) mapped.insert(maps.substr(path, end - path));
      at = end + 1;
    }
    for (const std::string& path : mapped) Add(ProcessUse::Kind::kMappedFile, path);
    return true;
  }

  int dir_ = -1;
  ProcessLook* look_;
  ProcessUse use_;
  bool denied_ = false;
};

// LookAtProcesses, on the calling thread and as many more as are worth it:
// a busy server runs hundreds of processes with dozens of files each.
int LookHere(ProcessLook* look) {
  const std::set<int> own = OwnLine();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return LastErrorCode();
  std::vector<int> pids;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || own.count(static_cast<int>(pid)) != 0) continue;
    pids.push_back(static_cast<int>(pid));
  }
  ::closedir(proc);
  std::vector<ProcessLook> each(pids.size());
  constexpr size_t kFilesEach = 3;  // the process's directory, its list of files, one of them
  RunInParallel(pids.size(), ThreadsFor(pids.size(), kFilesEach), [&](size_t i) {
    ProcessReader reader(pids[i], &each[i]);
    if (!reader.Read()) each[i].Unseen = 1;
  });
  for (ProcessLook& one : each) {
    look->Uses.insert(look->Uses.end(), std::make_move_iterator(one.Uses.begin()),
                      std::make_move_iterator(one.Uses.end()));
    look->Unseen += one.Unseen;
  }
  return kOk;
}

}  // namespace

// On a thread of its own, joined before it returns: the calls the look
// makes grow with the processes the machine runs, and so stay apart from
// the run's own thread, whose calls are then the same from run to run
// (tests that stop the run at its N-th call of a kind rely on it).
int LookAtProcesses(ProcessLook* look) {
  int code = kOk;
  FailureNote note;
  bool out_of_memory = false;
  try {
    std::thread looker([&] {
      try {
        code = LookHere(look);
        note = LastFailureNote();
      } catch (const std::bad_alloc&) {
        out_of_memory = true;
      }
    });
    looker.join();
  } catch (const std::system_error&) {  // no thread to be had
    return LookHere(look);
  }
  if (out_of_memory) throw std::bad_alloc();  // to the run's own catch
  // The failure's note, which the looking thread kept, is this thread's.
  return code == kOk ? kOk : KeptAsLastFailure(note.Errno, code, note.Words);
}

}  // namespace corvak::platform
