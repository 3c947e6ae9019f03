// The name under which a file's new content is written before it takes
// the file's place. It lies beside the file, so the rename that puts it in
// place never leaves the file's directory.
#pragma once

#include <string>

namespace corvak {

// A .dat file's new copy is the .new file beside it (users.dat ->
// users.new, theme.dat -> theme.new), a .scn file's the .newscn file, and
// any other file's its name with ".new" added (one.jlr -> one.jlr.new).
std::string StagingName(const std::string& target);

}  // namespace corvak
