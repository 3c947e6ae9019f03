// The name under which a file's new content is written before it takes
// the file's place. It lies beside the file, so the rename that puts it in
// place never leaves the file's directory.
#pragma once

#include <string>
#include <string_view>

#include "support/failure.h"
#include "support/platform_calls.h"

namespace corvak {

// A .dat file's new copy is the .new file beside it (users.dat ->
// users.new, theme.dat -> theme.new), a .scn file's the .newscn file, and
// any other file's its name with ".new" added (one.jlr -> one.jlr.new).
std::string StagingName(const std::string& target);

// A restore puts a saved file back under a name of its own, one that no
// step uses, so that what a stopped restore leaves is always told apart
// from what a step stages, and removed by the next run.
inline constexpr std::string_view kRestoreStagingSuffix = ".corvak-restore";
std::string RestoreStagingName(const std::string& target);

// A file that a step replaces.
struct ReplacedFile {
  std::string Target;   // the file that the new file replaces
  std::string Staged;   // the new file's staging name, beside Target
  Failure Refusal;      // when it failed, the failure of a name that may not be used
};

// The file that `name` names. When the name is a symbolic link, the file
// its chain of links ends at is the target, so the link stays; a link that
// may not be followed is refused ("UNABLE TO WRITE <NAME>").
ReplacedFile ReplacedFileNamed(Platform& platform, const std::string& name);

}  // namespace corvak
