/*
 * Remembers the identity a watched name had when the run last looked and puts into words why a
 * file no longer matches it. Expect, Forget and LookAgain maintain the map, and WhyChanged
 * compares one entry with a fresh or supplied look. The mutex guards the map alone and is not held
 * during file calls.
 */
#include "commit/watched_files.h"

namespace corvak {

namespace {

bool SameContent(const platform::FileIdentity& now, const platform::FileIdentity& then) {
  return now.Device == then.Device && now.Inode == then.Inode && now.Size == then.Size &&
         now.ModifiedSeconds == then.ModifiedSeconds && now.ModifiedNanoseconds == then.ModifiedNanoseconds;
}

}  // namespace

void WatchedFiles::Expect(const std::string& name, const platform::FileIdentity& identity) {
  std::lock_guard<std::mutex> lock(mutex_);
  expected_[name] = identity;
}

void WatchedFiles::Forget(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  expected_.erase(name);
}

void WatchedFiles::LookAgain(Platform& files, const std::string& name) {
  platform::FileIdentity identity;
  // Any failed look, not only a missing file, ends the watch, and WhyChanged then reports nothing.
  // Both calls lock mutex_ themselves, so it must not be held here.
  if (files.IdentityOf(name, &identity).Ok()) Expect(name, identity);
  else Forget(name);
}

std::optional<std::string> WatchedFiles::WhyChanged(Platform& files, const std::string& name, bool with_change_time,
                                                    const Look* looked_now) {
  platform::FileIdentity then;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto expected = expected_.find(name);
    if (expected == expected_.end()) return std::nullopt;
    then = expected->second;
  }
  platform::FileIdentity now;
  const platform::CallResult looked = looked_now != nullptr ? looked_now->Result : files.IdentityOf(name, &now);
  if (looked_now != nullptr) now = looked_now->Identity;
  if (looked.IsNothingThere()) return "removed by another program " + during_ + "; is the BBS running?";
  // A look that fails for another reason is reported too, not taken for an unchanged file.
  if (!looked.Ok()) return looked.Reason();
  // If only ChangeSeconds went from 100 to 105, the file counts as the same without
  // with_change_time and as changed with it.
  const bool same = SameContent(now, then) && (!with_change_time || (now.ChangeSeconds == then.ChangeSeconds &&
                                                                     now.ChangeNanoseconds == then.ChangeNanoseconds));
  if (same) return std::nullopt;
  return "changed by another program " + during_ + "; is the BBS running?";
}

}  // namespace corvak
