// The file behind a named object that lives in shared memory (events, file mappings). Every
// process that has the object open holds a shared flock on its file, so "does the object exist"
// means "does some process hold that lock", as a kernel object exists while a handle is open.
#pragma once

#include <optional>
#include <string>

#include "platform/unique_fd.h"

// Serialises creating and opening shared objects between processes, so the decision "fresh or
// existing" and the first initialisation of a fresh object are one step.
class ZCreationGuard {
 public:
  explicit ZCreationGuard(const std::string& folder);
  bool ok() const { return fd_.get() >= 0; }

 private:
  ZFd fd_;  // closing drops the lock
};

struct ZPresenceFile {
  ZFd fd;
  bool existed;  // some process has the object open
};

// Under a ZCreationGuard: opens the object's file (creating it when create is set) and tells
// whether the object exists. Call MarkPresent once the object is usable. Sets GetLastError on
// failure.
std::optional<ZPresenceFile> OpenPresenceFile(const std::string& path, bool create);
void MarkPresent(int fd);
