#include "convert/each_base.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <utility>

#include "support/failure.h"
#include "support/out_of_memory.h"
#include "support/parallel.h"
#include "support/platform.h"
#include "support/record_file.h"
#include "support/text.h"

namespace corvak {

namespace {

// A base's conversion holds at most a few files open at once.
constexpr size_t kFilesPerBase = 4;

// ConvertEachBase, but for running out of memory; `*in_hand` tells the
// base whose outcome is being taken.
bool ConvertEachBaseInOrder(const std::vector<ReplacedFile>& files, const char* unit, Step& step,
                            const std::function<BaseOutcome(size_t)>& convert, Failure* failure, Converted* converted,
                            size_t* in_hand) {
  // The first base of each target is converted in parallel; the others
  // wait for its outcome.
  // Files are told apart by what they are on disk, not by their spelling:
  // by their directory's device and inode, asked once for each spelling of
  // it, and their name.
  std::map<std::string, std::string> directory_keys;
  auto key_of = [&](const std::string& target) {
    size_t slash = target.find_last_of('/');
    std::string directory = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    auto [known, fresh] = directory_keys.try_emplace(directory);
    if (fresh) {
      known->second = step.Calls().DirectoryKey(directory);
      // A base whose directory is not there has nothing to convert, which
      // the operator should hear of: it may be a disk that is not mounted.
      if (known->second.starts_with("?") && step.Calls().KindOf(directory) == platform::EntryKind::kMissing)
        converted->Warnings.push_back(CauseAt(step.Calls(), directory, "no such directory; its bases are skipped"));
    }
    return known->second + "/" + target.substr(directory.size());
  };
  std::vector<std::string> keys(files.size());
  std::map<std::string, size_t> first_of;
  std::vector<size_t> firsts;
  for (size_t i = 0; i < files.size(); ++i) {
    keys[i] = key_of(files[i].Target);
    if (first_of.emplace(keys[i], i).second) firsts.push_back(i);
    // Before any file is written, so that the step's flush reports every
    // write-back failure after this point.
    step.Track(files[i].Staged);
  }
  std::vector<BaseOutcome> outcomes(files.size());
  // The read files that no step took are closed, however this ends.
  struct CloseUntaken {
    Platform& files;
    std::vector<BaseOutcome>& outcomes;
    ~CloseUntaken() {
      for (BaseOutcome& outcome : outcomes)
        if (outcome.Read >= 0) files.Close(outcome.Read);
    }
  } close_untaken{step.Calls(), outcomes};
  // The descriptors held until the commit: at most half of those that are
  // free beside what the threads use and a few more for the rest of the
  // run, and a thousand; none where the process may have few open.
  const size_t threads = ThreadsFor(firsts.size(), kFilesPerBase);
  const size_t unused = platform::FreeDescriptors();
  const size_t kept_for_the_run = 16 + threads * kFilesPerBase;
  const size_t most_held = unused > kept_for_the_run ? std::min<size_t>((unused - kept_for_the_run) / 2, 1024) : 0;
  std::atomic<size_t> held{0};
  // On any thread. Nothing is allocated outside the guard: a thread that
  // ran out of memory may get none at all, so the failure's text is made
  // where the outcome is taken.
  auto convert_or_refuse = [&](size_t i) {
    BaseOutcome outcome;
    bool out_of_memory = RanOutOfMemory([&] {
      if (files[i].Refusal.Failed()) {
        outcome.Failed = files[i].Refusal;
        return;
      }
      outcome = convert(i);
      ExpectNoPendingIoResult("a base's conversion");
    });
    if (outcome.Read >= 0 && (outcome.Failed.Failed() || held.fetch_add(1) >= most_held)) {
      step.Calls().Close(outcome.Read);
      outcome.Read = -1;
    }
    if (out_of_memory) {
      if (outcome.Read >= 0) step.Calls().Close(outcome.Read);
      outcome = BaseOutcome{};
      outcome.Created = true;  // as far as anyone knows
      outcome.OutOfMemory = true;
    }
    return outcome;
  };
  // Once a base has failed, the bases after it are not tried: the step
  // fails at the first failure in the bases' order, which is never later.
  std::atomic<size_t> first_failure{files.size()};
  step.Meter().Begin(files.size(), unit);
  auto convert_unless_failed = [&](size_t k) {
    size_t i = firsts[k];
    if (i > first_failure.load()) return;
    outcomes[i] = convert_or_refuse(i);
    step.Meter().Advance(1);
    if (!outcomes[i].Failed.Failed() && !outcomes[i].OutOfMemory) return;
    size_t known = first_failure.load();
    while (i < known && !first_failure.compare_exchange_weak(known, i)) {
    }
  };
  RunInParallel(firsts.size(), threads, convert_unless_failed);

  for (size_t i = 0; i < files.size(); ++i) {
    *in_hand = i;
    size_t first = first_of[keys[i]];
    if (first != i) {
      if (outcomes[first].Created) continue;
      outcomes[i] = convert_or_refuse(i);
      step.Meter().Advance(1);
      first_of[keys[i]] = i;
    }
    BaseOutcome& outcome = outcomes[i];
    if (outcome.OutOfMemory) outcome.Failed = UnableToWrite(step.Calls(), files[i].Staged, "out of memory");
    if (outcome.Notice.Failed()) converted->Notices.push_back(outcome.Notice);
    if (!outcome.Failed.Failed()) {
      if (outcome.Created) {
        step.Stage(files[i].Staged, files[i].Target, outcome.Content);
        step.HoldReplaced(files[i].Target, std::exchange(outcome.Read, -1));
      }
      continue;
    }
    for (size_t later = i; later < files.size(); ++later)
      if (outcomes[later].Created) step.Calls().Unlink(files[later].Staged);
    *failure = outcome.Failed;
    return false;
  }
  return true;
}

}  // namespace

bool ConvertEachBase(const std::vector<ReplacedFile>& files, const char* unit, Step& step,
                     const std::function<BaseOutcome(size_t)>& convert, Failure* failure, Converted* converted) {
  size_t in_hand = 0;
  bool converted_all = false;
  if (!RanOutOfMemory(
          [&] { converted_all = ConvertEachBaseInOrder(files, unit, step, convert, failure, converted, &in_hand); }))
    return converted_all;
  // Whatever was made goes; the step fails, and removes what it staged.
  for (const ReplacedFile& file : files) step.Calls().Unlink(file.Staged);
  *failure = files.empty() ? Failure{} : UnableToWrite(step.Calls(), files[in_hand].Staged, "out of memory");
  return false;
}

}  // namespace corvak
