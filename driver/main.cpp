// corvak-upgrade: upgrades a Corvak BBS installation's data files in place.
// See UsageText() for the command line.

#include <string>

#include "driver/command_line.h"
#include "driver/exit_status.h"
#include "driver/upgrade_run.h"
#include "support/platform.h"
#include "support/text.h"

int main(int argc, char** argv) {
  // A console that has gone away loses its lines, never the exit status; a
  // file-size limit fails a write, and so the step, never the program.
  corvak::platform::IgnoreSignalsOfFailedWrites();
  corvak::CommandLine line;
  std::string error;
  if (!corvak::ParseCommandLine(argc, argv, &line, &error)) {
    corvak::platform::WriteStderr("corvak-upgrade: " + corvak::Printable(error) +
                                  "\nTry 'corvak-upgrade --help' for more information.\n");
    return corvak::kExitUsage;
  }
  if (line.Help) {
    corvak::platform::WriteStdout(corvak::UsageText());
    return corvak::kExitDone;
  }
  if (line.Version) {
    corvak::platform::WriteStdout(corvak::VersionText());
    return corvak::kExitDone;
  }
  // Running out of descriptors must not stop a run that the system allows.
  corvak::platform::RaiseOpenFileLimit();
  corvak::platform::ReserveDescriptors();
  corvak::platform::GiveLargeBlocksBack();
  return corvak::RunUpgrade(line.Run);
}
