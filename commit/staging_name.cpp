#include "commit/staging_name.h"

#include <string_view>

#include "support/platform.h"
#include "support/text.h"

namespace corvak {

namespace {

bool EndsWith(const std::string& text, std::string_view end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0 &&
         text[text.size() - end.size() - 1] != '/';
}

}  // namespace

std::string StagingName(const std::string& target) {
  if (EndsWith(target, ".dat")) return target.substr(0, target.size() - 4) + ".new";
  if (EndsWith(target, ".scn")) return target.substr(0, target.size() - 4) + ".newscn";
  return target + ".new";
}

std::string RestoreStagingName(const std::string& target) { return target + std::string(kRestoreStagingSuffix); }

ReplacedFile ReplacedFileNamed(Platform& platform, const std::string& name) {
  ReplacedFile file;
  if (const platform::CallResult resolved = platform.ResolveLinks(name, &file.Target); !resolved.Ok()) {
    file.Target = name;
    file.Refusal = UnableToWrite(platform, name, resolved.Reason());
  } else if (file.Target != name && !platform.HasEntry(file.Target)) {
    // A link to nothing is a file that cannot be opened, not a missing one:
    // its name is what the conversion opens, and fails to.
    file.Target = name;
  }
  file.Staged = StagingName(file.Target);
  return file;
}

}  // namespace corvak
