/*
 * Builds the failures that Report prints: a console line with the file's upper-cased base name,
 * and a cause with its full path and reason.
 */
#include "support/failure.h"

#include "support/platform.h"
#include "support/text.h"

namespace corvak {

namespace {

// The upper-cased base name of a path.
std::string MessageName(std::string_view path) {
  // "data/users.dat" becomes "USERS.DAT"; a path without a slash is used whole.
  size_t slash = path.find_last_of('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  // Made printable here because Report prints the line as it stands, while TellCause cleans the
  // cause itself.
  return Printable(UpperCase(path));
}

Failure Named(const char* what, std::string_view path, std::string_view reason) {
  return {what + MessageName(path), CauseAt(path, reason)};
}

}  // namespace

FailureCause CauseAt(std::string_view path, std::string_view reason) {
  // An empty reason becomes "failed", so the message never ends after the path.
  return {platform::FullPath(std::string(path)), reason.empty() ? std::string("failed") : std::string(reason)};
}

Failure UnableToRead(std::string_view path, std::string_view reason) { return Named("UNABLE TO READ ", path, reason); }
Failure UnableToWrite(std::string_view path, std::string_view reason) {
  return Named("UNABLE TO WRITE ", path, reason);
}
Failure UnableToCreate(std::string_view path, std::string_view reason) {
  return Named("UNABLE TO CREATE ", path, reason);
}

}  // namespace corvak
