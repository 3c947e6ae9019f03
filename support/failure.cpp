/*
 * Builds both halves of a failure from one path: the console line from a fixed phrase and the base
 * name, the cause from the full path and the reason. The three public makers differ only in their
 * phrase.
 */
#include "support/failure.h"

#include "support/text.h"

namespace corvak {

namespace {

// The upper-cased base name of a path.
std::string MessageName(std::string_view path) {
  // "/data/users.dat" gives USERS.DAT; a path without a slash is taken whole.
  size_t slash = path.find_last_of('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return Printable(UpperCase(path));
}

Failure Named(Platform& files, const char* what, std::string_view path, std::string_view reason) {
  return {what + MessageName(path), CauseAt(files, path, reason)};
}

}  // namespace

FailureCause CauseAt(Platform& files, std::string_view path, std::string_view reason) {
  // An empty reason becomes "failed", so a cause is never left without words.
  return {files.FullPath(std::string(path)), reason.empty() ? std::string("failed") : std::string(reason)};
}

Failure UnableToRead(Platform& files, std::string_view path, std::string_view reason) {
  return Named(files, "UNABLE TO READ ", path, reason);
}
Failure UnableToWrite(Platform& files, std::string_view path, std::string_view reason) {
  return Named(files, "UNABLE TO WRITE ", path, reason);
}
Failure UnableToCreate(Platform& files, std::string_view path, std::string_view reason) {
  return Named(files, "UNABLE TO CREATE ", path, reason);
}

}  // namespace corvak
