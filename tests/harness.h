// Test harness: a temporary installation on disk, byte builders for records
// laid out by their documented offsets, and a runner for the real program.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvak::test {

using Bytes = std::vector<uint8_t>;

// The versions an upgrade starts from, written out here rather than taken
// from the program, so that a step the program drops fails the tests.
inline const char* const kStartVersions[] = {"1.10 A11", "1.12 A3", "1.12 A19", "1.12 A37"};
// Small generated installations, every user with a scan record in every
// base, so that no record takes the clock's date.
inline const char* const kTwoBaseOptions =
    "--users 6 --msg-bases 2 --file-bases 2 --lastreads 5 --listing 5 --full-scan-files";
inline const char* const kThreeBaseOptions =
    "--users 6 --msg-bases 3 --file-bases 3 --lastreads 5 --listing 5 --full-scan-files";
// The Unix time of DOS date and time 0 (month 0, day 0 of 1980, which is
// 1979-11-30), what a cleared date field converts to.
inline constexpr int32_t kDosZeroUnixTime = 312768000;

// A record of `size` bytes built field by field at explicit offsets.
class Record {
 public:
  explicit Record(size_t size, uint8_t fill = 0) : bytes_(size, fill) {}
  Record& U8(size_t at, uint8_t v);
  Record& U16(size_t at, uint16_t v);
  Record& U32(size_t at, uint32_t v);
  Record& I32(size_t at, int32_t v) { return U32(at, static_cast<uint32_t>(v)); }
  // A length byte and its characters.
  Record& Str(size_t at, const std::string& text);
  Record& Raw(size_t at, const Bytes& raw);
  const Bytes& bytes() const { return bytes_; }
  operator const Bytes&() const { return bytes_; }

 private:
  Bytes bytes_;
};

Bytes Concat(const std::vector<Bytes>& parts);
Bytes Repeat(const Bytes& part, size_t times);
uint32_t GetU32(const Bytes& b, size_t at);

struct RunResult {
  int Status = -1;
  std::string Output;  // standard output
  std::string Errors;  // standard error, of Installation::Run and RunAs
};

// A fresh directory, removed with everything in it at the end of the test.
class Installation {
 public:
  // In a new directory under `parent`.
  explicit Installation(const std::string& parent = "/tmp");
  ~Installation();
  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  void Write(const std::string& relative, const Bytes& bytes) const;
  void WriteText(const std::string& relative, const std::string& text) const;
  Bytes Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  void MakeDir(const std::string& relative) const;
  void Symlink(const std::string& target, const std::string& relative) const;
  // Every regular file below the root with its bytes, sorted by name, but
  // for the one named `except`.
  std::vector<std::pair<std::string, Bytes>> Snapshot(const std::string& except = "") const;
  std::vector<std::string> Files() const;

  // corvak.dat of 5282 bytes with `stamp`, BasePath and DataPath ("data/").
  void WriteConfig(const std::string& stamp, const std::string& base_path = "/bbs/",
                   const std::string& data_path = "data/") const;

  // Runs the upgrade here; `wrapper` goes in front of the command (strace,
  // faketime, ...), `arguments` after it.
  RunResult Run(const std::string& wrapper = "", const std::string& arguments = "") const;
  // Runs it here as user `uid` (group `gid`, supplementary groups `groups`,
  // as setpriv takes them, "" for none), from a copy of the program that
  // any user may run.
  RunResult RunAs(uint32_t uid, uint32_t gid, const std::string& groups = "", const std::string& wrapper = "",
                  const std::string& arguments = "") const;
  // Gives the installation, and everything in it, to `uid`:`gid`.
  void GiveTo(uint32_t uid, uint32_t gid) const;
  // Generates a sample installation at `version`.
  void Generate(const std::string& version, const std::string& options = "") const;

 private:
  std::string root_;
};

// The output lines that every run starts with.
std::string Banner();
std::string VersionLines(const std::string& stored);
std::string ClosingLines();
// The lines of a "1.10 A11" step in which every conversion succeeds, and the
// line of a theme step that finds no theme file.
inline const std::string kFirstStepLines =
    "Updating Lastread pointers: 1.10 -> 1.12 : DONE\n"
    "Updating group data       : 1.10 -> 1.12 : DONE\n"
    "Creating filebase list indexes           : DONE\n";
inline const std::string kScanFailed =
    "An error occured during conversion.\nThe scan files were left as they were. Mend the cause above and run the "
    "upgrade "
    "again.\n";
inline const std::string kThemeMissing = "Updating Theme definitions: 1.10 -> 1.12 : Unable to open theme.dat\n";

// Sets a global for the length of a scope and puts the old value back at
// its end, so that a failing assertion cannot leave it changed for the
// tests after.
template <typename Global, typename Value>
class Scoped {
 public:
  Scoped(Global& global, Value value) : global_(global), saved_(global) { global_ = value; }
  ~Scoped() { global_ = saved_; }
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

 private:
  Global& global_;
  Value saved_;
};

// A directory on a file system kept in memory (/dev/shm) where there is one
// this process may write, else /tmp: for sweeps that run the program
// hundreds of times, whose flushes there cost nothing.
const std::string& MemoryBackedDirectory();

// Makes `to` a copy of `from`, owners, modes and links kept (cp -a).
void CopyInstallation(const Installation& from, const Installation& to);

// Writes as corvak.jnl of `bbs` the journal of a step to `stamp` with
// `renames` (staged -> target, relative to the root or absolute). Each
// rename records what its staged file holds, or its target when no staged
// file is there (a rename made before an interruption).
void WriteJournalOf(const Installation& bbs, const std::vector<std::pair<std::string, std::string>>& renames,
                    const std::string& stamp);

// The whole of a text file.
std::string ReadText(const std::string& path);

// Runs a shell command and returns its output and exit status.
RunResult Shell(const std::string& command);

// A FAT file system mounted through FUSE at the empty directory `at`, with
// the mount options `options` (such as "uid=4242,gid=4242,umask=077"), and
// let go of at the end of its scope. Every file there shows the mount's
// owner and mode. Made by the user `by` where it is not root: /dev/fuse
// and /etc/fuse.conf are then opened to users for the mount, and put back
// as they were found right after it; fusermount wants a user it can name.
class FatMount {
 public:
  FatMount(const std::string& at, const std::string& options, uint32_t by = 0);
  ~FatMount();
  FatMount(const FatMount&) = delete;
  FatMount& operator=(const FatMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string at_, image_;
  bool mounted_ = false;
};
inline constexpr const char* kNoFatMount =
    "[ note     ] FAT through FUSE cannot be mounted here (fusefat, mkfs.vfat, /dev/fuse); skipped";
inline constexpr const char* kNoUsersFatMount =
    "[ note     ] a user cannot mount FAT through FUSE here (fusefat, fusermount, /dev/fuse, user_allow_other); "
    "skipped";

// `errors` with the time of the closing summary, " in 0.4 s: ", shown as
// " in T s: ".
std::string TimeMasked(std::string errors);

// `errors` with the number of processes of other users a run could not
// look into, which depends on the machine, shown as N: "the open files of
// N processes of other users cannot be seen".
std::string UnseenMasked(std::string errors);
// The line a run not started by root gives for them, so masked.
inline const std::string kUnseenLine =
    "corvak-upgrade: the open files of N processes of other users cannot be seen; make sure the BBS is stopped\n";

// `errors` with a dry run's space forecast, whose numbers depend on the
// file system, shown as "about N KiB needed of F KiB free".
std::string SpaceMasked(std::string errors);

// The reasons of the lines of standard error that give a failure's cause,
// "corvak-upgrade: <full path>: <reason>".
std::vector<std::string> CauseReasons(const std::string& errors);

}  // namespace corvak::test
