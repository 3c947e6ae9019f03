// corvak-upgrade: upgrades a Corvak BBS installation's data files in place,
// from the installation's root directory. Arguments are ignored.

#include "driver/version_chain.h"

int main() { return corvak::RunUpgrade(); }
