/*
 * Holds the upgrade steps as one table and, by a data stamp, picks the tail of it still to run.
 */
#include "driver/version_chain.h"

#include "records/data_versions.h"

namespace corvak {

const VersionChain& UpgradeChain() {
  static const VersionChain chain = {
      {kDataVersions[0], kDataVersions[1], {UpgradeLastReads, UpgradeGroups, BuildFileIndexes}, false, {}},
      {kDataVersions[1], kDataVersions[2], {UpgradeTheme}, false, {}},
      // The step is all or nothing: the old scan files are all still there.
      {kDataVersions[2],
       kDataVersions[3],
       {UpgradeScanSettings},
       false,
       {"An error occured during conversion.",
        "The scan files were left as they were. Mend the cause above and run the upgrade again."}},
      {kDataVersions[3],
       kDataVersions[4],
       {UpgradeConfig, UpgradeUsers, UpgradeFileBases, UpgradeMsgBases, UpgradeServers, UpgradeEvents},
       true,
       {}},
  };
  return chain;
}

// The span points into `chain`, which must outlive it; in UpgradeChain's table "1.12 A19" matches
// index 2 and yields the last two steps.
std::span<const VersionStep> StepsFrom(const VersionChain& chain, std::string_view stamp) {
  for (size_t i = 0; i < chain.size(); ++i)
    if (stamp == chain[i].From) return std::span<const VersionStep>(chain).subspan(i);
  // The current "1.12 A39" ends here just as an unknown stamp does, so emptiness alone does not
  // tell them apart.
  return {};
}

}  // namespace corvak
