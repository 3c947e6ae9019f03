/*
 * Decides to which installation each directory of a plan belongs by walking from it up through its
 * parents. PlaceDirectories stops at the first that is this root or that RootFinder says holds
 * another's config file. Directories are compared by device and inode, so a different spelling of
 * a path makes no difference.
 */
#include "driver/own_installation.h"

#include <algorithm>
#include <map>
#include <utility>

#include "commit/config_prefix.h"
#include "support/platform.h"
#include "support/text.h"

namespace corvak {

namespace {

using Identity = std::pair<uint64_t, uint64_t>;  // device, inode

// Whether each directory holds a corvak.dat other than this
// installation's own (which its corvak.dat may be a link to), asked once
// for each directory.
class RootFinder {
 public:
  explicit RootFinder(Platform& files) : files_(files) {
    platform::FileFacts facts;
    std::string target;
    if (files_.Inspect(ConfigFilePath(), &facts, &target) == platform::kOk) own_ = {facts.Device, facts.Inode};
  }
  bool HoldsOtherConfig(const platform::FileFacts& directory) {
    Identity id{directory.Device, directory.Inode};
    // The chains of neighbouring directories share their parents, so the answer is kept by
    // identity.
    auto found = known_.find(id);
    if (found != known_.end()) return found->second;
    std::string name = (directory.FullPath == "/" ? "" : directory.FullPath) + "/" + kConfigFileName;
    platform::FileFacts facts;
    std::string target;
    bool own = files_.Inspect(name, &facts, &target) == platform::kOk && Identity{facts.Device, facts.Inode} == own_;
    // An entry that cannot be inspected still counts as another's.
    bool holds = !own && files_.HasEntry(name);
    known_.emplace(id, holds);
    return holds;
  }

 private:
  Platform& files_;
  Identity own_{0, 0};
  std::map<Identity, bool> known_;
};

}  // namespace

Placement PlaceDirectories(Platform& files, const Plan& plan) {
  Placement placement;
  std::vector<platform::FileFacts> chain;
  std::vector<Identity> seen;  // each directory's whole chain is wanted
  if (files.InspectDirectoryChain(".", &chain, &seen) != platform::kOk || chain.empty()) return placement;
  const Identity root{chain.front().Device, chain.front().Inode};
  std::vector<std::string> directories = plan.Directories;
  directories.push_back(DataFile(""));
  RootFinder finder(files);
  for (const std::string& directory : directories) {
    chain.clear();
    seen.clear();
    if (files.InspectDirectoryChain(directory, &chain, &seen) != platform::kOk || chain.empty()) continue;
    // With the root at /bbs, /bbs/msgs stops at /bbs and passes. If /bbs/old has its own
    // corvak.dat, /bbs/old/msgs stops there and is refused. A chain that meets neither is outside.
    auto nearest = std::find_if(chain.begin(), chain.end(), [&](const platform::FileFacts& up) {
      return Identity{up.Device, up.Inode} == root || finder.HoldsOtherConfig(up);
    });
    if (nearest == chain.end()) {
      const std::string& full = chain.front().FullPath;
      // Two stored names may lead to the same full path, which is listed once.
      if (std::find(placement.Outside.begin(), placement.Outside.end(), full) == placement.Outside.end())
        placement.Outside.push_back(full);
    } else if (Identity{nearest->Device, nearest->Inode} != root) {
      placement.Refusal = "The data files in " + Printable(chain.front().FullPath) + " belong to the installation in " +
                          Printable(nearest->FullPath) + "; nothing was changed.";
      return placement;
    }
  }
  return placement;
}

}  // namespace corvak
