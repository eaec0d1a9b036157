// The files behind named objects in the kernel-object folder. For objects that live in shared
// memory (events, file mappings) every process that has the object open holds a shared flock on
// its file, so "does the object exist" means "does some process hold that lock", as a kernel
// object exists while a handle is open.
#pragma once

#include <optional>
#include <string>

#include "platform/unique_fd.h"

// Opens a file of the kernel-object folder for reading and writing, creating it (readable and
// writable by every user) when create is set; createdNow, when given, tells whether this call made
// it. The folder is writable by every user, so a link is never followed and only a regular file is
// accepted. An empty ZUniqueFd (GetLastError set) on failure.
ZUniqueFd OpenObjectFile(const std::string& path, bool create, bool* createdNow = nullptr);

// Serialises creating and opening shared objects between processes, so the decision "fresh or
// existing" and the first initialisation of a fresh object are one step.
class ZCreationGuard {
 public:
  explicit ZCreationGuard(const std::string& folder);
  bool ok() const { return fd_.get() >= 0; }

 private:
  ZUniqueFd fd_;  // closing drops the lock
};

struct ZPresenceFile {
  ZUniqueFd fd;
  bool existed;  // some process has the object open
};

// Under a ZCreationGuard: opens the object's file (creating it when create is set) and tells
// whether the object exists. Call MarkPresent once the object is usable. Sets GetLastError on
// failure.
std::optional<ZPresenceFile> OpenPresenceFile(const std::string& path, bool create);
void MarkPresent(int fd);
