#include "platform/shared_object_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/last_error.h"

namespace {
constexpr char kCreationGuardFile[] = "/creation.guard";
constexpr mode_t kEveryUser = 0666;
}  // namespace

ZCreationGuard::ZCreationGuard(const std::string& folder)
    : fd_(open((folder + kCreationGuardFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kEveryUser)) {
  if (fd_.get() < 0) return;
  fchmod(fd_.get(), kEveryUser);
  while (flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
}

std::optional<ZPresenceFile> OpenPresenceFile(const std::string& path, bool create) {
  ZFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), kEveryUser));
  if (fd.get() < 0) {
    SetLastErrorFromErrno(errno);
    return std::nullopt;
  }
  if (create) fchmod(fd.get(), kEveryUser);  // other users must open it, whatever the umask
  const bool existed = flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
  return ZPresenceFile{std::move(fd), existed};
}

void MarkPresent(int fd) { flock(fd, LOCK_SH); }
