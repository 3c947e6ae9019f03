// corvak-upgrade: upgrades a Corvak BBS installation's data files in place,
// from the installation's root directory. Arguments are ignored.

#include "driver/version_chain.h"
#include "support/platform.h"

int main() {
  // A console that has gone away loses its lines, never the exit status.
  corvak::platform::IgnoreBrokenPipe();
  // Running out of descriptors must not stop a run that the system allows.
  corvak::platform::RaiseOpenFileLimit();
  return corvak::RunUpgrade();
}
