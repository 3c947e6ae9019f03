// What the sources of the platform layer share; no other code includes it.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>

#include "support/platform.h"

struct stat;

namespace corvak::platform {

inline bool HasNul(const std::string& name) { return name.find('\0') != std::string::npos; }

// The code of the failure errno holds, kept as this thread's last failure.
inline int LastErrorCode() { return CodeFromErrno(errno); }

// The directory part of `path` with its slash, or "" for a bare name.
inline std::string DirectoryPrefix(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The whole of what the open file `fd` reads, a file of /proc that tells
// no size; closes it.
std::string ReadAllAndClose(int fd);
// The whole of a file of /proc; empty when it cannot be read.
std::string ReadProcFile(const char* path);

// The owner and group of what `st` tells of: on a mount that a user other
// than root made, that user and group whatever the file shows (`*mounts`
// then true).
void OwnerAsMounted(const struct stat& st, uint32_t* uid, uint32_t* gid, bool* mounts);

}  // namespace corvak::platform
