// corvak-upgrade: upgrades a Corvak BBS installation's data files in place,
// from the installation's root directory. Arguments are ignored.

#include "driver/version_chain.h"
#include "support/platform.h"

int main() {
  int status = corvak::RunUpgrade();
  corvak::platform::FinishClosing();  // the replaced files' blocks are free before the run ends
  return status;
}
