// Damaged input never crashes the program: installations whose every record
// file holds random bytes, at random lengths (whole records, partial ones,
// empty files), with length bytes past their fields' capacity and names
// with NUL bytes, are upgraded under the sanitizers of this build. Every
// run must end with one of the program's own exit statuses, within a time;
// the dry run before it changes nothing and foresees that status.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>

#include "tests/harness.h"

namespace corvak::test {
namespace {

#ifdef CORVAK_SANITIZED_BUILD
constexpr int kSeconds = 30;
#else
constexpr int kSeconds = 20;
#endif

class Damage {
 public:
  explicit Damage(uint32_t seed) : random_(seed) {}
  uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random_); }
  Bytes Noise(size_t n) {
    Bytes b(n);
    for (auto& byte : b) byte = static_cast<uint8_t>(Below(256));
    return b;
  }
  // A whole number of records, give or take a partial one, mostly few.
  size_t Length(size_t record) {
    size_t records = Below(4) == 0 ? Below(40) : Below(4);
    return records * record + (Below(3) == 0 ? Below(static_cast<uint32_t>(record)) : 0);
  }
  // A base name of safe characters filling the field, with a length byte
  // that may lie, and sometimes a NUL byte in it.
  void Name(Bytes& record, size_t at, size_t capacity) {
    const char* alphabet = "abcdefghijklmnopqrstuvwxyz0123456789_";
    for (size_t i = 1; i <= capacity; ++i) record[at + i] = static_cast<uint8_t>(alphabet[Below(37)]);
    if (Below(8) == 0) record[at + 1 + Below(static_cast<uint32_t>(capacity))] = 0;
    record[at] = static_cast<uint8_t>(Below(6) == 0 ? Below(256) : 1 + Below(6));
  }
  // A directory of the installation, or one that does not exist.
  void Directory(Bytes& record, size_t at) {
    const char* choices[] = {"msgs/", "data/", "", "nowhere/", "msgs"};
    std::string path = choices[Below(5)];
    record[at] = static_cast<uint8_t>(path.size());
    for (size_t i = 0; i < path.size(); ++i) record[at + 1 + i] = static_cast<uint8_t>(path[i]);
  }

 private:
  std::mt19937 random_;
};

void WriteDamagedInstallation(const Installation& bbs, Damage& damage) {
  const auto& versions = kStartVersions;
  Bytes config = damage.Noise(damage.Below(4) == 0 ? damage.Below(6000) : 5282);
  if (config.size() >= 341) {
    std::string stamp = versions[damage.Below(4)];
    config[0] = static_cast<uint8_t>(stamp.size());
    std::copy(stamp.begin(), stamp.end(), config.begin() + 1);
    const std::string data = "data/";
    config[98] = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), config.begin() + 99);
  }
  bbs.Write("corvak.dat", config);
  bbs.MakeDir("msgs");

  Bytes msg_bases = damage.Noise(damage.Length(640));
  for (size_t at = 0; at + 640 <= msg_bases.size(); at += 640) {
    damage.Name(msg_bases, at + 116, 40);
    damage.Directory(msg_bases, at + 157);
  }
  bbs.Write("data/mbases.dat", msg_bases);
  Bytes file_bases = damage.Noise(damage.Length(495));
  for (size_t at = 0; at + 495 <= file_bases.size(); at += 495) damage.Name(file_bases, at + 104, 40);
  bbs.Write("data/fbases.dat", file_bases);

  struct Family {
    const char* name;
    size_t record;
  };
  const Family families[] = {{"users.dat", 1536}, {"event.dat", 412},   {"servers.dat", 128},
                             {"theme.dat", 768},  {"groups_g.dat", 63}, {"groups_f.dat", 63}};
  for (const Family& f : families)
    if (damage.Below(6) != 0) bbs.Write(std::string("data/") + f.name, damage.Noise(damage.Length(f.record)));

  // Lastread, scan and listing files under names the bases may hold.
  for (int i = 0; i < 6; ++i) {
    Bytes name_record(41);
    damage.Name(name_record, 0, 40);
    std::string name(name_record.begin() + 1, name_record.begin() + 1 + std::min<size_t>(name_record[0], 40));
    if (name.find('\0') != std::string::npos) continue;
    const char* dirs[] = {"msgs/", "data/"};
    const char* exts[] = {".jlr", ".scn", ".dir", ".dfx"};
    size_t records[] = {16, 2, 121, 8};
    int e = static_cast<int>(damage.Below(4));
    bbs.Write(dirs[damage.Below(2)] + name + exts[e], damage.Noise(damage.Length(records[e])));
  }
}

TEST(Fuzz, DamagedInstallationsNeverCrash) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kSeconds);
  int runs = 0;
  for (uint32_t seed = 1; std::chrono::steady_clock::now() < deadline; ++seed) {
    Installation bbs;
    Damage damage(seed);
    WriteDamagedInstallation(bbs, damage);
    // The dry run changes nothing and foresees the upgrade's status.
    auto before = bbs.Snapshot();
    RunResult check = bbs.Run("ASAN_OPTIONS=exitcode=99 UBSAN_OPTIONS=exitcode=98 timeout 20", "--check");
    ASSERT_TRUE(bbs.Snapshot() == before) << "seed " << seed << ": the dry run changed files";
    RunResult run = bbs.Run("ASAN_OPTIONS=exitcode=99 UBSAN_OPTIONS=exitcode=98 timeout 20");
    ++runs;
    ASSERT_TRUE(run.Status == 0 || run.Status == 1 || run.Status == 2) << "seed " << seed << ": status " << run.Status;
    ASSERT_EQ(check.Status, run.Status) << "seed " << seed << ": the dry run foresaw another status";
    // A second run over what the first left must not crash either.
    run = bbs.Run("ASAN_OPTIONS=exitcode=99 UBSAN_OPTIONS=exitcode=98 timeout 20");
    ASSERT_TRUE(run.Status == 0 || run.Status == 1 || run.Status == 2) << "seed " << seed << ", again: " << run.Status;
  }
  std::printf("[ fuzz     ] %d damaged installations checked and upgraded\n", runs);
}

}  // namespace
}  // namespace corvak::test
