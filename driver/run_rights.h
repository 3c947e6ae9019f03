// Whose rights a run may use on what its plan names.
#pragma once

#include <string>
#include <vector>

#include "driver/installation_access.h"
#include "driver/run_plan.h"

namespace corvak {

// Empty when the run may change what `plan` names; otherwise the line
// that refuses it, ending in "nothing was changed.".
//  - Run by root (on a root directory of root's: otherwise the run works
//    as the directory's owner), root never acts on names another user
//    controls: corvak.dat, the base lists, the data directory and every
//    directory the run writes in must be root's and writable by no one
//    else, and so must their parents up to "/", but that a parent which is
//    a sticky directory of root's, such as /tmp, may be writable by all.
//  - Run by anyone else, the run never takes a file from its owner: no
//    file it replaces may belong to another user, or have a group that the
//    new file could not be given.
// On a file system that keeps no owners, owners are not compared.
// `user` says who runs, so that a refusal's remedy is one that user can
// carry out. A refusal that applies to many files names the first in its
// line and how many more, and gives each, with why, in `*causes`.
std::string RefusalOf(Platform& files, const Plan& plan, const RunUser& user, std::vector<FailureCause>* causes);

// A sticky directory of root's that everyone may write, such as /tmp:
// another user can remove nothing there but their own.
bool IsSharedStickyDirectory(const platform::FileFacts& facts);

// User `uid` as the refusals name it: "bbs (1001)".
std::string UserNamed(uint32_t uid);

}  // namespace corvak
