/*
 * Turns the events of a run into JSON objects and writes each as one line to a descriptor. An
 * event method gets an Event from At, which stamps the time, chains its keys on, and hands it to
 * Write, which serialises it and puts it out under the report's lock. The meter builds its own
 * Events under a second lock and sends them through the same Write, so its lines mix whole with
 * the others. Verdict leaves its text behind for Ended to repeat, so it has to come first.
 */
#include "driver/json_report.h"

#include <nlohmann/json.hpp>

#include <cstdio>

#include "records/data_versions.h"
#include "support/platform.h"

namespace corvak {

namespace {

using Json = nlohmann::ordered_json;

// Whether `text` is well-formed UTF-8, as the JSON library reads it.
bool IsUtf8(std::string_view text) {
  // With its default error handler dump throws type_error on a bad byte, so serialising the text
  // and dropping the result is the whole test.
  try {
    (void)Json(std::string(text)).dump();
    return true;
  } catch (const Json::type_error&) {
    return false;
  }
}

// Two lower-case digits a byte, high half first: the byte 0xE9 gives kDigits[14] and kDigits[9],
// "e9". The loop variable is unsigned because a signed char above 0x7F would index before the
// table.
std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) hex.append(1, kDigits[c >> 4]).append(1, kDigits[c & 15]);
  return hex;
}

}  // namespace

// One line of the report: its keys in the order they are put.
class JsonReport::Event {
 public:
  // Put first, so that a line opens with these two keys. Keys chained on later follow in call
  // order; one put twice keeps its place and takes the later value.
  Event(const char* name, double t) {
    json_["event"] = name;
    json_["t"] = t;
  }
  // A text: a bad byte of UTF-8 shows as U+FFFD, and the whole is given in
  // hexadecimal beside it.
  Event& Text(const std::string& key, std::string_view text) {
    json_[key] = std::string(text);
    // Taken from the bytes as given, since the replacement in Line() loses them: the bytes 61 FF
    // under "path" show as "a" and U+FFFD, with "path_hex" as "61ff".
    if (!IsUtf8(text)) json_[key + "_hex"] = Hex(text);
    return *this;
  }
  Event& Number(const std::string& key, uint64_t n) {
    json_[key] = n;
    return *this;
  }
  Event& Flag(const std::string& key, bool value) {
    json_[key] = value;
    return *this;
  }
  // An unknown cause adds no keys, so a caller can chain this without asking first. "errno"
  // appears only when the reason has a name for it.
  Event& Cause(const FailureCause& cause) {
    if (!cause.Known()) return *this;
    Text("path", cause.Path);
    Text("reason", cause.Reason);
    if (const std::string name = platform::ErrnoNameOf(cause.Reason); !name.empty()) json_["errno"] = name;
    return *this;
  }
  // Unlike Text, this adds no hexadecimal twin: a bad byte in an element shows only as U+FFFD. An
  // empty list is still written, as [].
  Event& Texts(const std::string& key, const std::vector<std::string>& texts) {
    Json list = Json::array();
    for (const std::string& text : texts) list.push_back(text);
    json_[key] = std::move(list);
    return *this;
  }
  // Indent -1 keeps the object on one line, and JSON escapes a newline inside a text, so the one
  // appended here is the line's only raw newline. The replace handler matters: the default one
  // would throw on the bad bytes that Text lets in.
  std::string Line() const { return json_.dump(-1, ' ', false, Json::error_handler_t::replace).append(1, '\n'); }

 private:
  Json json_ = Json::object();
};

// Progress, at most once a second.
class JsonReport::ProgressLines final : public Progress {
 public:
  explicit ProgressLines(JsonReport& report) : report_(report) {}
  // The unit is kept as a pointer, so its text must last until the next Begin. The time of the
  // last line is not reset: a meter begun within that second stays silent until it is over.
  void Begin(uint64_t total, const char* unit) override {
    std::lock_guard<std::mutex> lock(mutex_);
    total_ = total;
    done_ = 0;
    unit_ = unit;
  }
  void Advance(uint64_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ += count;
    const double now = platform::MonotonicSeconds();
    // The count is already added, so a skipped line loses nothing: after a line at 50.0, a call at
    // 50.4 only adds, and one at 51.1 writes the sum of both. The last calls may fall inside the
    // second, so a reader must not wait for "done" to reach "total".
    if (now - last_ < 1.0) return;
    last_ = now;
    Event event("progress", now - report_.start_);
    event.Number("done", done_).Number("total", total_).Text("unit", unit_);
    // Written with the meter's lock held, which puts that lock before the report's. Write must
    // therefore not call back into the meter.
    report_.Write(event);
  }
  // Not held to the one-second limit, and it leaves last_ alone, so a phase neither waits for a
  // count line nor delays one.
  void Phase(const char* what) override {
    std::lock_guard<std::mutex> lock(mutex_);
    Event event("progress", platform::MonotonicSeconds() - report_.start_);
    event.Text("phase", what);
    report_.Write(event);
  }

 private:
  JsonReport& report_;
  std::mutex mutex_;
  uint64_t total_ = 0, done_ = 0;
  const char* unit_ = "";
  double last_ = 0;
};

// The meter receives the report before its body has run, which works because it only stores the
// reference. The start time is set before the first event, and "start" carries 0 itself instead of
// a second reading of the clock.
JsonReport::JsonReport(Platform& files, int fd, const RunOptions& options)
    : files_(files), fd_(fd), start_(platform::MonotonicSeconds()), meter_(std::make_unique<ProgressLines>(*this)) {
  Event event("start", 0);
  event.Number("report", 1).Text("program", "corvak-upgrade").Text("version", kCurrentVersion);
  // Named in full, from where the program was started.
  auto full = [&](const std::string& path) { return path.empty() ? path : files.AbsolutePath(path); };
  event.Text("installation", files.AbsolutePath(options.Directory));
  // An option not given stays "" here; made absolute, it would look like a directory that was
  // asked for.
  event.Flag("check", options.Check).Text("backup", full(options.Backup)).Text("restore", full(options.Restore));
  event.Text("user", platform::UserName(platform::EffectiveUserId())).Number("uid", platform::EffectiveUserId());
  Write(event);
}

// The descriptor belongs to the report, but the Platform is only borrowed and must outlive it.
JsonReport::~JsonReport() { files_.Close(fd_); }

void JsonReport::Write(const Event& event) {
  // Serialised before the lock is taken, so threads wait only for the write itself.
  const std::string line = event.Line();
  std::lock_guard<std::mutex> lock(mutex_);
  // A report that cannot be written is lost; the run goes on.
  (void)files_.Write(fd_, line.data(), line.size());
}

// The time is taken here, ahead of the lock in Write, so with two threads "t" may step back
// between neighbouring lines.
JsonReport::Event JsonReport::At(const char* name) const { return Event(name, platform::MonotonicSeconds() - start_); }

void JsonReport::Began(bool restore) { Write(At("began").Text("mode", restore ? "restore" : "upgrade")); }

// Writes no line: how the run may be stopped is left out of this report.
void JsonReport::Stoppable(StopState, std::string_view, std::string_view) {}

void JsonReport::Refused(std::string_view line) { Write(At("refused").Text("line", line)); }

// An unknown cause writes nothing, here and in Warning, so RunRestore can pass on a cause that may
// have stayed empty.
void JsonReport::Cause(const FailureCause& cause) {
  if (cause.Known()) Write(At("cause").Cause(cause));
}

void JsonReport::Warning(const FailureCause& cause) {
  if (cause.Known()) Write(At("warning").Cause(cause));
}

// Written even when the cause is unknown; the line then stands without "path" and "reason".
void JsonReport::Failed(const Failure& failure) { Write(At("failed").Text("line", failure.Line).Cause(failure.Cause)); }

void JsonReport::LockHeld(const std::string& directory, const platform::LockHolder* holder) {
  Event event = At("lock_held");
  event.Text("directory", directory);
  // With no holder known the event names the directory alone, and "user" is left out when the
  // holder's user is not known. A reader must expect these keys to be absent.
  if (holder != nullptr) {
    event.Number("pid", static_cast<uint64_t>(holder->Pid)).Text("command", holder->Command);
    if (holder->KnownUser) event.Text("user", platform::UserName(holder->Uid));
  }
  Write(event);
}

void JsonReport::OutOfMemory() { Write(At("out_of_memory")); }

// The flag picks the event's name, not a key: RefuseWhileInUse sets it for a shell that merely
// stands in the installation.
void JsonReport::InUse(const platform::ProcessUse& use, bool warning) {
  Write(At(warning ? "shell_in_installation" : "in_use")
            .Text("path", use.Path)
            .Number("pid", static_cast<uint64_t>(use.Pid))
            .Text("command", use.Command)
            .Text("user", platform::UserName(use.Uid)));
}

void JsonReport::AndMore(size_t count) { Write(At("and_more").Number("count", count)); }

void JsonReport::ProcessesUnseen(size_t count) { Write(At("processes_unseen").Number("count", count)); }

void JsonReport::BaseDirectoryMissing(const std::string& directory, size_t msg_bases, size_t file_bases) {
  Write(At("base_directory_missing")
            .Text("directory", directory)
            .Number("message_bases", msg_bases)
            .Number("file_bases", file_bases));
}

void JsonReport::ConfigUnreadable(const FailureCause& cause) { Write(At("config_unreadable").Cause(cause)); }

void JsonReport::Versions(std::string_view stored, std::string_view latest) {
  Write(At("versions").Text("stored", stored).Text("latest", latest));
}

void JsonReport::UpToDate() { Write(At("up_to_date")); }

void JsonReport::InterruptedCompleted(Interrupted what, std::string_view stamp, bool check) {
  Write(At("interrupted_completed")
            .Text("work", what == Interrupted::kRestore ? "restore" : "upgrade_step")
            .Text("stamp", stamp)
            .Flag("check", check));
}

void JsonReport::OutsideDirectories(const std::vector<std::string>& directories) {
  Write(At("outside_directories").Texts("directories", directories));
}

void JsonReport::ConversionStarted(std::string_view label) {
  // The console's label without its padding and colon.
  std::string name(label);
  while (!name.empty() && (name.back() == ' ' || name.back() == ':')) name.pop_back();
  // Only the end is trimmed: "Message bases : " becomes "Message bases", while a colon inside the
  // label stays. A label of nothing but spaces and colons gives "".
  Write(At("conversion_started").Text("label", name));
}

Progress& JsonReport::Meter() { return *meter_; }

void JsonReport::ConversionEnded(const Converted& converted) {
  // Each known warning gets its own line ahead of "conversion_ended". That event is made
  // afterwards, so its time is not earlier than theirs.
  for (const FailureCause& warning : converted.Warnings) Warning(warning);
  Event event = At("conversion_ended");
  event.Flag("ok", converted.Ok).Text("result", converted.Line.value_or(""));
  std::vector<std::string> notices;
  // Only the notice's line is carried over; its cause does not reach the report.
  for (const Failure& notice : converted.Notices) notices.push_back(notice.Line);
  event.Texts("notices", notices).Cause(converted.Cause);
  Write(event);
}

void JsonReport::StepFailed(const VersionStep& step) {
  Write(At("step_failed").Text("from", step.From).Text("to", step.To));
}

void JsonReport::StepCommitted(const VersionStep& step) {
  Write(At("step_committed").Text("from", step.From).Text("to", step.To));
}

void JsonReport::StepWouldChange(std::string_view stamp, const std::vector<StepChange>& changes) {
  std::vector<std::string> replaced, created, removed;
  // The conditional picks one of the three vectors itself, not a copy, and appends to it. A kind
  // that is neither replaced nor created lands in "removed", so a new kind needs a branch here.
  for (const StepChange& change : changes)
    (change.What == StepChange::Kind::kReplaced  ? replaced
     : change.What == StepChange::Kind::kCreated ? created
                                                 : removed)
        .push_back(change.Target);
  Write(At("step_would_change")
            .Text("to", stamp)
            .Texts("replaced", replaced)
            .Texts("created", created)
            .Texts("removed", removed));
}

void JsonReport::Closing() {}

void JsonReport::RestoreLeftoversRemoved(size_t count, bool check) {
  Write(At("restore_leftovers_removed").Number("count", count).Flag("check", check));
}

void JsonReport::BackupWouldKeep(const std::string& directory, size_t count) {
  Write(At("backup_would_keep").Text("directory", directory).Number("count", count));
}

void JsonReport::BackupKept(const std::string& directory, size_t count, std::string_view restore_command) {
  Write(At("backup_kept").Text("directory", directory).Number("count", count).Text("restore_command", restore_command));
}

// The descriptor and the command are left out; only the path is reported.
void JsonReport::LogKept(const std::string& path, int, std::string_view) { Write(At("log_kept").Text("path", path)); }

void JsonReport::DamagedJournalCovered(const std::string& directory, bool of_restore) {
  Write(At("damaged_journal_covered").Text("directory", directory).Flag("of_restore", of_restore));
}

void JsonReport::RestoreStarted(const std::string& directory, bool check) {
  Write(At("restore_started").Text("directory", directory).Flag("check", check));
}

void JsonReport::RestoreWould(const std::vector<SavedFile>& saved, const std::vector<JournalRemoval>& removals) {
  std::vector<std::string> put_back, removed;
  // Links are listed too, though RunRestore makes them again only after its commit.
  for (const SavedFile& file : saved) put_back.push_back(file.Path);
  for (const JournalRemoval& removal : removals) removed.push_back(removal.Name);
  Write(At("restore_would").Texts("put_back", put_back).Texts("removed", removed));
}

void JsonReport::Restored(std::string_view stamp) { Write(At("restored").Text("stamp", stamp)); }

void JsonReport::SpaceForecast(const SpaceLedger::Verdict& space) {
  Write(At("space_forecast")
            .Flag("fits", space.Shortfalls.empty())
            .Texts("needs", space.Needs)
            .Texts("shortfalls", space.Shortfalls)
            .Texts("warnings", space.Warnings));
}

void JsonReport::CheckEnded() { Write(At("check_ended")); }

void JsonReport::Summary(std::string_view line, const SummaryNumbers& numbers) {
  Write(At("summary")
            .Text("line", line)
            .Number("users", numbers.Users)
            .Number("message_bases", numbers.MsgBases)
            .Number("file_bases", numbers.FileBases)
            .Number("replaced", numbers.Replaced)
            .Number("created", numbers.Created)
            .Number("removed", numbers.Removed)
            .Number("warnings", numbers.Warnings));
}

void JsonReport::Verdict(std::string_view line) {
  // Kept for Ended without the lock, so both are to be called from the same thread.
  verdict_ = std::string(line);
  Write(At("verdict").Text("line", line));
}

// Repeats the verdict so that the last line is enough to tell the outcome; it is "" when no
// verdict was told.
void JsonReport::Ended(int status, std::string_view stamp) {
  Write(At("end").Number("status", static_cast<uint64_t>(status)).Text("stamp", stamp).Text("verdict", verdict_));
}

}  // namespace corvak
