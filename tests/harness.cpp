/*
 * Builds throwaway installations on disk for tests, runs the upgrade program over them through the
 * shell and hands back its status, output and errors. A test fills an Installation with bytes laid
 * out by Record, by WriteConfig or by the sample generator, takes a Snapshot, calls Run or RunAs,
 * and compares what is left. Run, RunAs, copying, chown, sample generation and FAT mounts go
 * through Shell, which pastes paths between single quotes, so a path may hold no such quote. The
 * mask functions replace figures that vary from run to run, so that error text can be compared
 * literally.
 */
#include "tests/harness.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "commit/journal.h"

namespace corvak::test {

namespace fs = std::filesystem;

// The setters write through at(), so an offset past the record's fixed size throws instead of
// growing it; each returns the record for chaining.
Record& Record::U8(size_t at, uint8_t v) {
  bytes_.at(at) = v;
  return *this;
}
// Low byte first: 0x1234 at 10 puts 0x34 at 10 and 0x12 at 11.
Record& Record::U16(size_t at, uint16_t v) {
  bytes_.at(at) = static_cast<uint8_t>(v);
  bytes_.at(at + 1) = static_cast<uint8_t>(v >> 8);
  return *this;
}
Record& Record::U32(size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
  return *this;
}
// A length byte at `at`, then the characters from `at + 1`. Bytes of the field past the text keep
// what they held, so earlier filler stays visible there.
Record& Record::Str(size_t at, const std::string& text) {
  bytes_.at(at) = static_cast<uint8_t>(text.size());
  for (size_t i = 0; i < text.size(); ++i) bytes_.at(at + 1 + i) = static_cast<uint8_t>(text[i]);
  return *this;
}
Record& Record::Raw(size_t at, const Bytes& raw) {
  for (size_t i = 0; i < raw.size(); ++i) bytes_.at(at + i) = raw[i];
  return *this;
}

Bytes Concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes Repeat(const Bytes& part, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The top byte is widened before its shift, because as an int a value from 0x80 up would reach the
// sign bit. The bytes 44 33 22 11 read as 0x11223344.
uint32_t GetU32(const Bytes& b, size_t at) {
  return b.at(at) | (b.at(at + 1) << 8) | (b.at(at + 2) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}

Installation::Installation(const std::string& parent) {
  // mkdtemp overwrites the X's in this string, so it must be a writable copy; root_ takes the
  // finished name from it afterwards.
  std::string pattern = parent + "/corvak-test.XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp in " + parent);
  root_ = pattern;
  MakeDir("data");
}

const std::string& MemoryBackedDirectory() {
  static const std::string directory = [] {
    const std::string shm = "/dev/shm";
    std::error_code error;
    // Asks with an error code, so a system without /dev/shm falls back to /tmp rather than
    // throwing.
    return fs::is_directory(shm, error) && ::access(shm.c_str(), W_OK) == 0 ? shm : std::string("/tmp");
  }();
  return directory;
}

Installation::~Installation() {
  std::error_code ignored;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  fs::remove_all(root_, ignored);
}

// Replaces the file's whole content. The directory must already be there, since ofstream makes
// none; a failed open shows in the check after the write and throws.
void Installation::Write(const std::string& relative, const Bytes& bytes) const {
  std::ofstream out(Path(relative), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + relative);
}

void Installation::WriteText(const std::string& relative, const std::string& text) const {
  Write(relative, Bytes(text.begin(), text.end()));
}

// A missing file reads as empty, the same as a file of no bytes; Exists tells the two apart.
Bytes Installation::Read(const std::string& relative) const {
  std::ifstream in(Path(relative), std::ios::binary);
  if (!in) return {};
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool Installation::Exists(const std::string& relative) const {
  struct stat st;
  // lstat looks at the name itself, so a link whose target is gone still counts as existing.
  return ::lstat(Path(relative).c_str(), &st) == 0;
}

void Installation::MakeDir(const std::string& relative) const { fs::create_directories(Path(relative)); }

void Installation::Symlink(const std::string& target, const std::string& relative) const {
  fs::create_symlink(target, Path(relative));
}

std::vector<std::string> Installation::Files() const {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root_)) {
    // is_regular_file follows links, hence the second test: a link to a file would otherwise be
    // listed as a file.
    if (entry.is_regular_file() && !entry.is_symlink()) names.push_back(fs::relative(entry.path(), root_).string());
  }
  // Directory order is unspecified; sorting lets two snapshots be compared element by element.
  std::sort(names.begin(), names.end());
  return names;
}

// Holds names and contents of regular files, so a change to a link, an empty directory, a mode or
// an owner does not show in a comparison.
std::vector<std::pair<std::string, Bytes>> Installation::Snapshot(const std::string& except) const {
  std::vector<std::pair<std::string, Bytes>> files;
  for (const std::string& name : Files())
    if (name != except) files.emplace_back(name, Read(name));
  return files;
}

// The fields sit back to back: the stamp has bytes 0 to 8, so at most 8 characters, and each path
// has 81 bytes, so at most 80. A longer stamp would be overwritten by the number at 9, a longer
// data path would run into the filler.
void Installation::WriteConfig(const std::string& stamp, const std::string& base_path,
                               const std::string& data_path) const {
  Record config(5282);
  // Filler that changes from byte to byte, so that shifted or lost bytes show: byte 179 holds 179
  // * 7 + 3 = 1256, cut to 232.
  for (size_t i = 179; i < 5282; ++i) config.U8(i, static_cast<uint8_t>(i * 7 + 3));
  config.Str(0, stamp).U32(9, 0x11223344).U32(13, 0x55667788).Str(17, base_path).Str(98, data_path);
  Write("corvak.dat", config);
}

// Collects standard output only; standard error goes wherever the command sends it.
RunResult Shell(const std::string& command) {
  RunResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char chunk[4096];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0) result.Output.append(chunk, got);
  int status = ::pclose(pipe);
  // A death by signal is reported as shells do, 128 plus its number: signal 9 gives 137. The
  // result reads the same whether the signal hit the shell or a command it ran.
  result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

namespace {

// Runs `command` with its standard error kept in a file beside `root`.
RunResult ShellKeepingErrors(const std::string& root, const std::string& command) {
  // Beside the root and not in it, so that Files and Snapshot do not see it. The redirection is
  // appended to the text and so binds to the last command of the line: a complaint from the
  // leading cd is not captured.
  std::string errors = root + ".stderr";
  RunResult run = Shell(command + " 2>'" + errors + "'");
  std::ifstream in(errors);
  run.Errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::remove(errors.c_str());
  return run;
}

}  // namespace

// The wrapper stands directly before the program, so it may hold variable settings as well as a
// command, such as "ASAN_OPTIONS=exitcode=99 timeout 20".
RunResult Installation::Run(const std::string& wrapper, const std::string& arguments) const {
  return ShellKeepingErrors(root_, "cd '" + root_ + "' && " + wrapper + " '" CORVAK_UPGRADE_PATH "' " + arguments);
}

namespace {

// The program, copied once to a directory that every user may enter.
const std::string& ProgramAnyoneCanRun() {
  // Constructed before the exit handler is registered, so the handler runs while the string still
  // exists. A lambda without captures can reach it because it is static.
  static std::string directory;
  static const std::string path = [] {
    char pattern[] = "/tmp/corvak-program.XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    directory = pattern;
    std::atexit([] { fs::remove_all(directory); });
    // mkdtemp makes the directory for its owner alone; without this, another user could not reach
    // the copy.
    fs::permissions(directory, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    fs::copy_file(CORVAK_UPGRADE_PATH, directory + "/corvak-upgrade");
    return directory + "/corvak-upgrade";
  }();
  return path;
}

}  // namespace

RunResult Installation::RunAs(uint32_t uid, uint32_t gid, const std::string& groups, const std::string& wrapper,
                              const std::string& arguments) const {
  // setpriv comes after the cd and the wrapper, so those still run as the test's own user and only
  // the program takes the new ids. It wants to be told what becomes of the supplementary groups
  // when the group changes, hence --clear-groups when none are given.
  std::string ids = "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(gid) +
                    (groups.empty() ? " --clear-groups" : " --groups=" + groups);
  return ShellKeepingErrors(
      root_, "cd '" + root_ + "' && " + wrapper + " " + ids + " '" + ProgramAnyoneCanRun() + "' " + arguments);
}

// Writes a journal for the given renames as if a commit had been interrupted. The files must be in
// place first, because their contents are read here. Names go into the journal as given; only for
// reading are relative ones resolved against the installation.
void WriteJournalOf(const Installation& bbs, const std::vector<std::pair<std::string, std::string>>& renames,
                    const std::string& stamp) {
  auto at = [&](const std::string& name) { return name.starts_with("/") ? name : bbs.Path(name); };
  Journal journal;
  journal.Stamp = stamp;
  for (const auto& [from, to] : renames) {
    JournalRename rename{from, to, {}};
    std::ifstream staged(at(from), std::ios::binary), target(at(to), std::ios::binary);
    // A rename already carried out has no staged file left, so its content is taken from the
    // target. With neither present, the content is that of no bytes.
    std::ifstream& holder = staged ? staged : target;
    std::string bytes((std::istreambuf_iterator<char>(holder)), std::istreambuf_iterator<char>());
    rename.Content.Add(bytes.data(), bytes.size());
    journal.Renames.push_back(rename);
  }
  std::string bytes = EncodeJournal(journal);
  bbs.Write(kJournalName, Bytes(bytes.begin(), bytes.end()));
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void CopyInstallation(const Installation& from, const Installation& to) {
  // The old tree goes first, since cp would otherwise put the copy inside the existing directory.
  // -a keeps owners, modes, times and links.
  if (Shell("rm -rf '" + to.root() + "' && cp -a '" + from.root() + "' '" + to.root() + "'").Status != 0)
    throw std::runtime_error("cannot copy " + from.root());
}

void Installation::GiveTo(uint32_t uid, uint32_t gid) const {
  std::string owner = std::to_string(uid) + ":" + std::to_string(gid);
  // -h changes a link itself and not the file it points to, which may lie outside the
  // installation.
  if (Shell("chown -R -h " + owner + " '" + root_ + "'").Status != 0) throw std::runtime_error("chown");
}

void Installation::Generate(const std::string& version, const std::string& options) const {
  // The version is quoted because it may hold a blank; the options are not, so the shell splits
  // them into words.
  RunResult r = Shell("'" CORVAK_SAMPLE_PATH "' '" + root_ + "' --version '" + version + "' " + options);
  if (r.Status != 0) throw std::runtime_error("sample generator failed");
}

std::string Banner() {
  return "\nCorvak BBS Data File Updater v1.12 A39\n"
         "Converts this installation's data files to the current data version.\n\n";
}

// The "v" is added here, so `stored` comes without it: "1.12 A3". The latest revision also stands
// in Banner, and the two must change together.
std::string VersionLines(const std::string& stored) {
  return "Current data file version.....: v" + stored + "\nLatest data file revision is..: v1.12 A39\n\n";
}

std::string ClosingLines() {
  return "\nComplete!\n\n"
         "NOTE: Steps from UPGRADE.TXT must also be followed. You may need to perform\n"
         "      additional steps depending on the version you are upgrading from.\n";
}

namespace {

// Where the run of decimal digits at `at` of `text` ends.
size_t DigitsEnd(const std::string& text, size_t at) {
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  return at;
}

}  // namespace

// Turns "about 120 KiB needed of 4096 KiB free" into "about N KiB needed of F KiB free". A phrase
// that does not match to its end stays as it is, so a changed wording still fails a comparison.
std::string SpaceMasked(std::string errors) {
  const std::string about = "about ", needed = " KiB needed of ", free = " KiB free";
  for (size_t at = errors.find(about); at != std::string::npos; at = errors.find(about, at + 1)) {
    const size_t digits = DigitsEnd(errors, at + about.size());
    if (digits == at + about.size() || errors.compare(digits, needed.size(), needed) != 0) continue;
    const size_t end = DigitsEnd(errors, digits + needed.size());
    if (errors.compare(end, free.size(), free) != 0) continue;
    errors.replace(at, end - at, "about N KiB needed of F");
  }
  return errors;
}

std::string UnseenMasked(std::string errors) {
  const std::string before = "the open files of ";
  for (size_t at = errors.find(before); at != std::string::npos; at = errors.find(before, at + 1)) {
    const size_t end = DigitsEnd(errors, at + before.size());
    if (end == at + before.size()) continue;
    const std::string rest = errors.substr(end, 10);
    // The plural is tried first because the singular is its prefix. Both become "N processes", so
    // "1 process" and "12 processes" compare equal.
    const size_t word = rest.starts_with(" processes") ? 10 : rest.starts_with(" process") ? 8 : 0;
    if (word == 0) continue;
    errors.replace(at + before.size(), end - at - before.size() + word, "N processes");
  }
  return errors;
}

// Turns " in 3.4 s: " into " in T s: ". Exactly one digit must follow the point, so " in 3.45 s: "
// is left alone.
std::string TimeMasked(std::string errors) {
  for (size_t at = errors.find(" in "); at != std::string::npos; at = errors.find(" in ", at + 1)) {
    const size_t whole = DigitsEnd(errors, at + 4);
    if (whole == at + 4 || whole >= errors.size() || errors[whole] != '.') continue;
    const size_t tenths = DigitsEnd(errors, whole + 1);
    if (tenths != whole + 2 || errors.compare(tenths, 4, " s: ") != 0) continue;
    errors.replace(at + 4, tenths - at - 4, "T");
  }
  return errors;
}

// Picks the reason out of each line that names an absolute path: "corvak-upgrade: /tmp/a:
// Input/output error" gives "Input/output error". Order and duplicates are kept.
std::vector<std::string> CauseReasons(const std::string& errors) {
  std::vector<std::string> reasons;
  std::istringstream lines(errors);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("corvak-upgrade: /")) continue;
    // The test's paths hold no blank; the summary has one before its first ": ".
    const size_t colon = line.find(": ", 16);
    // The prefix "corvak-upgrade: " is 16 characters long, so the search starts at the path's
    // slash. A blank before the colon marks a line that is not a path with its reason.
    if (colon == std::string::npos || line.find(' ', 16) < colon) continue;
    reasons.push_back(line.substr(colon + 2));
  }
  return reasons;
}

// Empties the directory `at`, makes a 16 MiB FAT image beside it and mounts it there. A missing
// tool or a refused mount does not throw but leaves mounted_ false. The mount table is consulted
// as well, so success does not rest on fusefat's exit status alone.
FatMount::FatMount(const std::string& at, const std::string& options, uint32_t by) : at_(at), image_(at + ".img") {
  const std::string made = "find '" + at_ +
                           "' -mindepth 1 -delete && command -v fusefat >/dev/null && command -v mkfs.vfat >/dev/null && "
                           "truncate -s 16M '" +
                           image_ + "' && mkfs.vfat '" + image_ + "' >/dev/null";
  const std::string mount = "fusefat -o rw+,allow_other," + options + " '" + image_ + "' '" + at_ + "' >/dev/null 2>&1";
  const std::string check = "grep -q ' " + at_ + " .* - fuse' /proc/self/mountinfo";
  if (by == 0) {
    mounted_ = Shell(made + " && " + mount + " && " + check).Status == 0;
    return;
  }
  // A user's mount: the device opened to users and allow_other allowed for
  // the mount's moment only, then both put back as they were.
  const std::string user = std::to_string(by);
  // The semicolon after the mount lets the restoring steps run even when it failed; its status is
  // saved first because chmod and mv would replace it. The setuid test is there because an
  // ordinary user mounts through fusermount, and the last grep confirms that the mount belongs to
  // that user.
  mounted_ = Shell(made + " && chown " + user + " '" + image_ + "' '" + at_ +
                   "' && test -u /usr/bin/fusermount && mode=$(stat -c %a /dev/fuse) && "
                   "cp -p /etc/fuse.conf /etc/fuse.conf.corvak-test && echo user_allow_other >> /etc/fuse.conf && "
                   "chmod 666 /dev/fuse && setpriv --reuid=" +
                   user + " --regid=" + user + " --clear-groups " + mount +
                   "; status=$?; chmod \"$mode\" /dev/fuse; mv /etc/fuse.conf.corvak-test /etc/fuse.conf; "
                   "test $status = 0 && " +
                   check + " && grep ' " + at_ + " ' /proc/self/mountinfo | grep -q 'user_id=" + user + "'")
                 .Status == 0;
}

FatMount::~FatMount() {
  // Unmounts before the image is removed, with umount as the fallback where fusermount fails.
  if (mounted_) Shell("fusermount -u '" + at_ + "' 2>/dev/null || umount '" + at_ + "'");
  std::remove(image_.c_str());
}

}  // namespace corvak::test
