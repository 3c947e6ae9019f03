// corvak-sample: writes a complete, realistic sample installation at a chosen
// data version, for the demo, the tests and the benchmark.
//
//   corvak-sample DIR [--version V] [--users N] [--msg-bases N]
//                 [--file-bases N] [--lastreads N] [--listing N] [--seed S]
//                 [--full-scan-files]
//
// `corvak-sample --help` says what each option writes and its default. DIR
// is made if needed; run the upgrade from DIR. Data files go to DIR/data/
// and the message bases' own files to DIR/msgs/. A usage error exits 2, a
// directory that cannot be made 1; success ends with a line naming what
// was written.

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "records/config_records.h"
#include "records/data_versions.h"
#include "records/event_records.h"
#include "records/file_base_records.h"
#include "records/file_list_records.h"
#include "records/group_records.h"
#include "records/lastread_records.h"
#include "records/msg_base_records.h"
#include "records/scan_records.h"
#include "records/server_records.h"
#include "records/theme_records.h"
#include "records/user_records.h"
#include "support/crc64.h"
#include "support/text.h"

using namespace corvak;

namespace {

// The defaults here are repeated by hand in the text of PrintHelp, so change both together. An
// empty Root means that no directory has been given yet, and ParseArgs lets no count below 0
// through to the writers.
struct Options {
  std::string Root;
  std::string Version = "1.10 A11";
  long Users = 50;
  long MsgBases = 5;
  long FileBases = 5;
  long LastReads = 40;
  long Listing = 60;
  unsigned long Seed = 1;
  bool FullScanFiles = false;  // no user then gets the current date and time
};

// The place of `version` among the versions an upgrade starts from, or -1.
int VersionRank(const std::string& version) {
  // The loop stops one short of the table's end, so its last version is refused here. The index
  // returned is the rank the writers compare with 1, 2 and 3 to pick a record layout, so
  // reordering the table changes which layouts a version gets.
  for (size_t i = 0; i + 1 < kDataVersionCount; ++i)
    if (version == kDataVersions[i]) return static_cast<int>(i);
  return -1;
}

// A xorshift generator that feeds every writer. Each draw moves the one shared state on, so
// adding, dropping or moving a draw changes all the random data written after it.
class Random {
 public:
  // The added 1 matters for seed 0, which starts the state at 1. A state of 0 would stay 0 through
  // every shift and xor, and each draw would then return 0.
  explicit Random(unsigned long seed) : state_(seed * 0x9E3779B97F4A7C15ULL + 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    // Bits 11 to 42 of the state are returned, and the lowest bits are dropped.
    return static_cast<uint32_t>(state_ >> 11);
  }
  // With n of 0 it returns 0 without dividing and without a draw, which is what a run with --users
  // 0 relies on in WriteMsgBases.
  uint32_t Below(uint32_t n) { return n == 0 ? 0 : Next() % n; }
  // Overwrites the whole object, one draw per byte, so it must come before the fields that need
  // proper values are set. What a writer does not set afterwards stays random. A change in a
  // record's size also shifts the draws for everything that follows.
  template <typename T>
  void Fill(T& field) {
    auto* p = reinterpret_cast<uint8_t*>(&field);
    for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(Next());
  }
  // Joins one to three words with spaces and cuts the result to `max` characters. The longest
  // result is three words of 7 letters and two spaces, 23 in all, so larger limits never cut. A
  // cut can fall after a space: "alpha golf" at 6 becomes "alpha " with the space kept.
  std::string Word(size_t max) {
    static const char* words[] = {"alpha", "Bravo", "charlie", "Delta", "echo", "FOXTROT", "golf", "hotel"};
    std::string w;
    size_t n = 1 + Below(3);
    for (size_t i = 0; i < n; ++i) w += std::string(i ? " " : "") + words[Below(8)];
    return w.substr(0, max);
  }
  // Packs a DOS date and time: years count from 1980, so 10 to 39 means 1990 to 2019, and seconds
  // are stored halved, 0 to 29. Days stop at 28 so that the date exists in every month. Midnight
  // on the first day of 1990 packs to 0x14210000.
  uint32_t DosDate() {
    uint32_t year = 10 + Below(30), month = 1 + Below(12), day = 1 + Below(28);
    uint32_t hour = Below(24), minute = Below(60), second = Below(30);
    return (year << 25) | (month << 21) | (day << 16) | (hour << 11) | (minute << 5) | second;
  }
  // The result always has eight characters, such as 02/28/99, with days kept to 28 for the same
  // reason as in DosDate.
  std::string DateText() {
    char text[16];
    std::snprintf(text, sizeof(text), "%02u/%02u/%02u", 1 + Below(12), 1 + Below(28), Below(100));
    return text;
  }

 private:
  uint64_t state_;
};

// Owns one file from construction to destruction. Any failure prints the path and ends the program
// with status 1, so the writers need no checks of their own.
class Output {
 public:
  explicit Output(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "wb")) {
    if (!file_) {
      std::perror(path.c_str());
      std::exit(1);
    }
  }
  ~Output() {
    // Closing flushes what is still buffered, so a full disk may show itself only here, after
    // every Put has succeeded.
    if (std::fclose(file_) != 0) {
      std::perror(path_.c_str());
      std::exit(1);
    }
  }
  // Writes the object's bytes just as they lie in memory, so the record types' layout is the file
  // format. An array is taken by reference and keeps its full size, which lets the raw listing
  // records go through here too.
  template <typename T>
  void Put(const T& record) {
    if (std::fwrite(&record, sizeof(T), 1, file_) != 1) {
      std::perror(path_.c_str());
      std::exit(1);
    }
  }

 private:
  std::string path_;
  FILE* file_;
};

template <typename T>
T Zeroed() {
  T record;
  std::memset(&record, 0, sizeof(T));
  return record;
}

// The id of the user at a 0-based place in users.dat: 1000, 1007, 1014 and so on, up to 1343 for
// the 50th. The lastread and scan writers work out the same ids from the place alone, so no list
// of users is passed around.
int32_t UserIdOf(long index) { return static_cast<int32_t>(1000 + 7 * index); }

void WriteConfig(const Options& o, Random& random) {
  TConfigRecord config;
  random.Fill(config);
  // Fill has left random bytes in the whole record, and this clears them from the field before its
  // text is assigned. The two paths below get the same treatment.
  config.Prefix.DataVersion = Zeroed<ShortStr<8>>();
  config.Prefix.DataVersion.Assign(o.Version);
  config.Prefix.BasePath = Zeroed<ShortStr<80>>();
  config.Prefix.BasePath.Assign("/srv/corvak/");
  config.Prefix.DataPath = Zeroed<ShortStr<80>>();
  config.Prefix.DataPath.Assign("data/");
  config.TextA.Assign("Corvak sample board");
  // The temporary Output lives only for this statement, so the file is closed before the function
  // returns.
  Output(o.Root + "/corvak.dat").Put(config);
}

void WriteUsers(const Options& o, Random& random) {
  Output out(o.Root + "/data/users.dat");
  for (long i = 0; i < o.Users; ++i) {
    TUserRecordOld user;
    random.Fill(user);
    user.UserId.Set(UserIdOf(i));
    user.TextA.Assign(random.Word(30));
    user.TextB.Assign(random.Word(30));
    user.TextC.Assign(random.Word(15));
    user.TextD.Assign(random.Word(30));
    user.TextE.Assign(random.Word(25));
    user.TextF.Assign(random.Word(9));
    user.TextG.Assign(random.Word(15));
    user.TextH.Assign(random.Word(15));
    user.TextI.Assign(random.Word(60));
    for (auto& text : user.TextArray) text.Assign(random.Word(60));
    user.TextJ.Assign(random.Word(30));
    user.TextK.Assign(random.Word(20));
    // Users 0, 9, 18 and so on get an all-zero date text, six of the default 50. DateA below is 0
    // for users 0, 11, 22 and so on, so user 0 has both cases at once.
    user.DayA.Assign(i % 9 == 0 ? "00/00/00" : random.DateText());
    user.DayB.Assign(random.DateText());
    user.TextL.Assign(random.Word(20));
    user.TextM.Assign(random.Word(4));
    user.TextN.Assign(random.Word(20));
    user.TextO.Assign(random.Word(50));
    user.DateA.Set(i % 11 == 0 ? 0 : random.DosDate());
    user.DateB.Set(random.DosDate());
    out.Put(user);
  }
}

// The name goes into the base's record and also forms the names of its files, as in msgbase1.jlr,
// so both must come from here. FileBaseName does the same for file bases.
std::string MsgBaseName(long i) { return "msgbase" + std::to_string(i + 1); }
std::string FileBaseName(long i) { return "filebase" + std::to_string(i + 1); }

// The base records have one layout at every rank. Rank changes only what a lastread record refers
// to, from 1 on, and the layout of the scan files, from 3 on.
void WriteMsgBases(const Options& o, Random& random, int rank) {
  Output out(o.Root + "/data/mbases.dat");
  for (long i = 0; i < o.MsgBases; ++i) {
    TMsgBaseRecordOld base;
    random.Fill(base);
    base.TextA.Assign("Message base " + std::to_string(i + 1));
    base.TextB.Assign(random.Word(13));
    base.TextC.Assign(random.Word(60));
    base.FileName.Assign(MsgBaseName(i));
    // Must name the directory under Root where the stem below puts the base's files.
    base.Path.Assign("msgs/");
    base.TextD.Assign(random.Word(30));
    base.TextE.Assign(random.Word(30));
    base.TextF.Assign(random.Word(30));
    base.TextG.Assign(random.Word(30));
    base.TextH.Assign(random.Word(30));
    base.TextI.Assign(random.Word(50));
    base.DefaultScanA = static_cast<uint8_t>(random.Below(3));
    base.DefaultScanB = static_cast<uint8_t>(random.Below(3));
    base.TextJ.Assign(random.Word(20));
    base.TextK.Assign(random.Word(20));
    base.TextL.Assign(random.Word(20));
    base.DateA.Set(random.DosDate());
    base.TextM.Assign(random.Word(40));
    out.Put(base);

    std::string stem = o.Root + "/msgs/" + MsgBaseName(i);
    Output lastreads(stem + ".jlr");
    for (long r = 0; r < o.LastReads; ++r) {
      TLastReadRecord lastread;
      random.Fill(lastread);
      // Mostly valid record numbers, some 0, negative or past the end.
      long ref = r % 13 == 5   ? 0
                 : r % 17 == 3 ? -4
                 : r % 19 == 7 ? o.Users + 1
                               : 1 + random.Below(static_cast<uint32_t>(o.Users));
      // With 50 users, records 5, 3 and 7 get the references 0, -4 and 51. Before rank 1 they are
      // written as they are. From rank 1 on, a reference from 1 to 50 becomes that user's id, so 1
      // gives 1000, and anything else becomes -1. With no users the drawn reference is 1, which is
      // past the end and so also becomes -1.
      lastread.UserRef.Set(rank >= 1 ? (ref >= 1 && ref <= o.Users ? UserIdOf(ref - 1) : -1)
                                     : static_cast<int32_t>(ref));
      lastreads.Put(lastread);
    }

    // Some old scan files are short, so that their last users get defaults;
    // converted ones always have a record for every user.
    Output scans(stem + ".scn");
    // With the defaults, msgbase2 and msgbase5 get 25 records for 50 users. A single user halves
    // to 0, which leaves such a file empty.
    long records = i % 3 == 1 && rank < 3 && !o.FullScanFiles ? o.Users / 2 : o.Users;
    for (long u = 0; u < records; ++u) {
      // Both settings are drawn before rank is looked at, so a converted record carries the same
      // kind of values and only adds the user id. The old record is written without an id, and its
      // position in the file says whose it is.
      TMsgScanRecordOld scan{static_cast<uint8_t>(random.Below(2)), static_cast<uint8_t>(random.Below(2))};
      if (rank >= 3) {
        TMsgScanRecordNew converted;
        converted.UserId.Set(UserIdOf(u));
        converted.ScanSettingA = scan.ScanSettingA;
        converted.ScanSettingB = scan.ScanSettingB;
        scans.Put(converted);
      } else {
        scans.Put(scan);
      }
    }
  }
}

void WriteFileBases(const Options& o, Random& random, int rank) {
  Output out(o.Root + "/data/fbases.dat");
  for (long i = 0; i < o.FileBases; ++i) {
    TFileBaseRecordOld base;
    random.Fill(base);
    base.TextA.Assign("File base " + std::to_string(i + 1));
    base.TextB.Assign(random.Word(60));
    base.FileName.Assign(FileBaseName(i));
    base.TextC.Assign(random.Word(20));
    base.TextD.Assign(random.Word(20));
    for (auto& text : base.TextArray) text.Assign(random.Word(30));
    base.TextE.Assign(random.Word(80));
    base.DefaultScan = static_cast<uint8_t>(random.Below(3));
    base.DateA.Set(random.DosDate());
    base.TextF.Assign(random.Word(30));
    out.Put(base);

    std::string stem = o.Root + "/data/" + FileBaseName(i);
    {
      // The block closes the listing and its index before the scan file is opened.
      Output listing(stem + ".dir");
      std::unique_ptr<Output> index;
      // Only versions from rank 1 on have an index. Below that the pointer stays null, and the
      // loop tests it before each key.
      if (rank >= 1) index = std::make_unique<Output>(stem + ".dfx");
      for (long r = 0; r < o.Listing; ++r) {
        uint8_t record[121];
        for (auto& b : record) b = static_cast<uint8_t>(random.Next());
        char name[32];
        // Even numbers give names like FILE0000.TXT and odd ones file0001.zip, so the listing
        // mixes upper and lower case.
        std::snprintf(name, sizeof(name), r % 2 ? "file%04ld.zip" : "FILE%04ld.TXT", r);
        // Byte 0 holds the name's length and the name follows without a terminating zero. The rest
        // of the 121 bytes stays random.
        record[0] = static_cast<uint8_t>(std::strlen(name));
        std::memcpy(record + 1, name, record[0]);
        listing.Put(record);
        if (index) {
          TFileIndexRecord key;
          // The key is taken from the upper-case name, so file0001.zip and FILE0001.ZIP share one
          // key. Keys are written in step with the listing, so key number r belongs to listing
          // record number r.
          key.NameCrc.Set(StringCrc64(UpperCase(name)));
          index->Put(key);
        }
      }
    }

    Output scans(stem + ".scn");
    // Here the short files are those of every third base from the third on, filebase3 by default,
    // with 16 records for 50 users.
    long records = i % 3 == 2 && rank < 3 && !o.FullScanFiles ? o.Users / 3 : o.Users;
    for (long u = 0; u < records; ++u) {
      TFileScanRecordOld scan;
      scan.ScanSetting = static_cast<uint8_t>(random.Below(3));
      scan.ScanDate.Set(random.DosDate());
      if (rank >= 3) {
        TFileScanRecordNew converted;
        converted.UserId.Set(UserIdOf(u));
        converted.ScanSetting = scan.ScanSetting;
        converted.ScanDate = scan.ScanDate;
        scans.Put(converted);
      } else {
        scans.Put(scan);
      }
    }
  }
}

// Writes either group file, as named by the caller. From rank 1 on each record holds its own
// number, counted from 1, while the older layout is written without one. The records start zeroed,
// so fields not set here are 0 and not random.
void WriteGroups(const Options& o, Random& random, int rank, const char* name, int count) {
  Output out(o.Root + "/data/" + name);
  for (int i = 0; i < count; ++i) {
    TGroupRecordOld old = Zeroed<TGroupRecordOld>();
    old.TextA.Assign("Group " + std::to_string(i + 1));
    old.TextB.Assign(random.Word(30));
    old.ByteA = static_cast<uint8_t>(random.Next());
    if (rank >= 1) {
      TGroupRecordNew group = Zeroed<TGroupRecordNew>();
      group.GroupNumber.Set(i + 1);
      group.TextA = old.TextA;
      group.TextB = old.TextB;
      group.ByteA = old.ByteA;
      out.Put(group);
    } else {
      out.Put(old);
    }
  }
}

void WriteTheme(const Options& o, Random& random, int rank) {
  Output out(o.Root + "/data/theme.dat");
  for (int i = 0; i < 3; ++i) {
    // The two layouts take their own number of draws, so with the same seed the event and server
    // files written afterwards need not match between versions on either side of rank 2.
    if (rank >= 2) {
      TThemeRecordNew theme = Zeroed<TThemeRecordNew>();
      random.Fill(theme.BlockArrayA);
      theme.TextA.Assign("Theme " + std::to_string(i + 1));
      theme.TextB.Assign(random.Word(40));
      out.Put(theme);
    } else {
      TThemeRecordOld theme;
      random.Fill(theme);
      theme.TextA.Assign("Theme " + std::to_string(i + 1));
      theme.TextB.Assign(random.Word(40));
      theme.TextC.Assign(random.Word(80));
      theme.TextD.Assign(random.Word(80));
      theme.TextE.Assign(random.Word(80));
      theme.TextF.Assign(random.Word(80));
      out.Put(theme);
    }
  }
}

// Takes no rank, because both files use the same layout for every version the program can write.
void WriteEventsAndServers(const Options& o, Random& random) {
  Output events(o.Root + "/data/event.dat");
  for (int i = 0; i < 4; ++i) {
    TEventRecordOld event;
    random.Fill(event);
    event.TextA.Assign("Event " + std::to_string(i + 1));
    event.TextB.Assign(random.Word(160));
    event.TextC.Assign(random.Word(160));
    events.Put(event);
  }
  Output servers(o.Root + "/data/servers.dat");
  for (int i = 0; i < 3; ++i) {
    TServerRecordOld server;
    random.Fill(server);
    server.TextA.Assign("Server " + std::to_string(i + 1));
    server.TextB.Assign(random.Word(39));
    server.TextC.Assign(random.Word(6));
    servers.Put(server);
  }
}

// Goes to standard output as the head of the help and to standard error after a usage error.
constexpr const char* kUsage =
    "usage: corvak-sample DIR [--version V] [--users N] [--msg-bases N] [--file-bases N]\n"
    "                     [--lastreads N] [--listing N] [--seed S] [--full-scan-files]\n"
    "       corvak-sample --help\n";

void PrintHelp() {
  std::printf(
      "%s\n"
      "Writes a sample Corvak BBS installation in DIR (made where it is not there),\n"
      "for trying the upgrade: corvak.dat in DIR, the data files in DIR/data, the\n"
      "message bases' files in DIR/msgs.\n\n"
      "  --version V        the data version to write: \"1.10 A11\" (the default),\n"
      "                     \"1.12 A3\", \"1.12 A19\" or \"1.12 A37\"\n"
      "  --users N          users in data/users.dat (default 50)\n"
      "  --msg-bases N      message bases, each with a lastread file and a scan file\n"
      "                     in msgs/ (default 5)\n"
      "  --file-bases N     file bases, each with a listing and a scan file in data/\n"
      "                     (default 5)\n"
      "  --lastreads N      records in each message base's lastread file (default 40)\n"
      "  --listing N        files listed in each file base's listing (default 60)\n"
      "  --seed S           the seed of the names and numbers written (default 1): the\n"
      "                     same options and seed write the same bytes\n"
      "  --full-scan-files  a scan record for every user in every scan file; without\n"
      "                     it some scan files hold fewer, as on a real installation,\n"
      "                     and the upgrade gives the users they lack the current date\n",
      kUsage);
}

// What is wrong with the command line, or "" when `*o` holds it.
std::string ParseArgs(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Reads the number after the current option and moves `i` past it, so that the loop does not
    // take it for a directory. It returns the complaint, or an empty string on success.
    auto value = [&](long* out) -> std::string {
      if (i + 1 >= argc) return arg + " wants a number after it";
      const std::string text = argv[++i];
      char* end = nullptr;
      *out = std::strtol(text.c_str(), &end, 10);
      // strtol stops at the first character it cannot use, so "12x" leaves `end` at the x and is
      // refused. An empty text would leave `end` at the terminator and pass for 0, hence its own
      // test.
      if (text.empty() || *end != '\0' || *out < 0)
        return arg + " wants a whole number of 0 or more, not \"" + text + "\"";
      return {};
    };
    std::string wrong;
    if (arg == "--version") {
      if (i + 1 >= argc) return "--version wants a version after it";
      o->Version = argv[++i];
      // Checking here means that main can use the rank without testing for -1.
      if (VersionRank(o->Version) < 0)
        return "--version \"" + o->Version + "\" is none of \"1.10 A11\", \"1.12 A3\", \"1.12 A19\", \"1.12 A37\"";
    } else if (arg == "--users") wrong = value(&o->Users);
    else if (arg == "--msg-bases") wrong = value(&o->MsgBases);
    else if (arg == "--file-bases") wrong = value(&o->FileBases);
    else if (arg == "--lastreads") wrong = value(&o->LastReads);
    else if (arg == "--listing") wrong = value(&o->Listing);
    else if (arg == "--full-scan-files") o->FullScanFiles = true;
    else if (arg == "--seed") {
      long seed = 0;
      wrong = value(&seed);
      o->Seed = static_cast<unsigned long>(seed);
    } else if (!arg.empty() && arg[0] == '-') {
      // This test comes before the one for the directory, so a directory whose name starts with a
      // dash has to be given as ./-name.
      return "unknown option " + arg;
    } else if (o->Root.empty()) {
      // An empty argument leaves Root empty, and the last line then reports that no directory was
      // given.
      o->Root = arg;
    } else {
      return "one directory only: " + o->Root + " and " + arg;
    }
    if (!wrong.empty()) return wrong;
  }
  return o->Root.empty() ? "no directory given" : "";
}

// Makes `dir` where it is not there; false, having said why, when it
// cannot be made or is something else.
bool MakeDirectory(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0777) == 0) return true;
  // Kept at once, because the stat call below may overwrite errno before the message is made.
  const int made = errno;
  struct stat st;
  // stat follows symbolic links, so a link to a directory is accepted. Only the last part of a
  // path is made, and a missing parent ends in the error below.
  if (made == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  std::fprintf(stderr, "corvak-sample: cannot make the directory %s: %s\n", dir.c_str(),
               made == EEXIST ? "something else is there" : std::strerror(made));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Looked for ahead of all other parsing, so --help works even next to options that are wrong.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintHelp();
      return 0;
    }
  }
  Options o;
  if (const std::string wrong = ParseArgs(argc, argv, &o); !wrong.empty()) {
    std::fprintf(stderr, "corvak-sample: %s\n%s", wrong.c_str(), kUsage);
    return 2;
  }
  int rank = VersionRank(o.Version);
  // Root comes first, since the other two are made inside it.
  for (const std::string& dir : {o.Root, o.Root + "/data", o.Root + "/msgs"})
    if (!MakeDirectory(dir)) return 1;
  // One generator runs through all the writers, so the order of the calls below is part of what a
  // seed produces.
  Random random(o.Seed);
  WriteConfig(o, random);
  WriteUsers(o, random);
  WriteMsgBases(o, random, rank);
  WriteFileBases(o, random, rank);
  WriteGroups(o, random, rank, "groups_g.dat", 4);
  WriteGroups(o, random, rank, "groups_f.dat", 3);
  WriteTheme(o, random, rank);
  WriteEventsAndServers(o, random);
  // Adds the plural "s" for everything but 1: "0 users", "1 user", "5 file bases".
  auto count = [](long n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); };
  std::printf("corvak-sample: wrote a %s installation in %s: %s, %s, %s\n", o.Version.c_str(), o.Root.c_str(),
              count(o.Users, "user").c_str(), count(o.MsgBases, "message base").c_str(),
              count(o.FileBases, "file base").c_str());
  return 0;
}
