// The files a run replaces or removes, as they were when it first looked
// at them, so that a step never puts its conversion over what another
// program (a BBS left running, a mailer) wrote since: a file whose device,
// inode, size, modification time or change time differ is one that
// changed. A file the run changes itself is looked at anew, or no more.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "support/platform_calls.h"

namespace corvak {

class WatchedFiles {
 public:
  // `during` says when a change would have happened, in words: "while the
  // upgrade converted it".
  explicit WatchedFiles(std::string during) : during_(std::move(during)) {}

  // `name` was `identity` when the run looked.
  void Expect(const std::string& name, const platform::FileIdentity& identity);
  // `name` is the run's own now.
  void Forget(const std::string& name);
  // Looks at `name` anew through `files`, after a change the run made.
  void LookAgain(Platform& files, const std::string& name);

  // Whether `name`, when watched, is still as expected: nothing when it
  // is, or not watched; otherwise why not, in words. Without
  // `with_change_time`, a change of its change time alone (a hard link the
  // run's backup made) does not count.
  // `looked`, when given, is a look at `name` made just now (its result
  // and what it found), which is then not made again.
  struct Look {
    platform::CallResult Result;
    platform::FileIdentity Identity;
  };
  std::optional<std::string> WhyChanged(Platform& files, const std::string& name, bool with_change_time,
                                        const Look* looked = nullptr);

 private:
  std::string during_;
  std::mutex mutex_;
  std::map<std::string, platform::FileIdentity> expected_;
};

}  // namespace corvak
