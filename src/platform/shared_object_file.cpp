/*
 * Opens the files behind named objects and reads an object's existence from their flock state.
 * OpenPresenceFile tries for an exclusive lock, which fails while another open file holds a shared
 * one. Once the object is usable, MarkPresent turns the lock into a shared one that other users
 * can join.
 */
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

ZUniqueFd OpenObjectFile(const std::string& path, bool create, bool* createdNow) {
  constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
  bool created = false;
  ZUniqueFd fd(open(path.c_str(), kFlags));
  // Usually the file is there; a creator racing another gets EEXIST and opens the winner's file.
  for (int attempt = 0; create && fd.get() < 0 && errno == ENOENT && attempt < 2; ++attempt) {
    // O_EXCL lets just one racing creator succeed, so created is true for that one alone. The
    // second round covers a file removed between EEXIST and the reopening.
    fd = ZUniqueFd(open(path.c_str(), kFlags | O_CREAT | O_EXCL, kEveryUser));
    created = fd.get() >= 0;
    if (created) fchmod(fd.get(), kEveryUser);  // other users must open it, whatever the umask
    if (fd.get() < 0 && errno == EEXIST) fd = ZUniqueFd(open(path.c_str(), kFlags));
  }
  if (fd.get() < 0) {
    // O_NOFOLLOW reports a link as ELOOP, which is passed on as a refused access.
    SetLastErrorFromErrno(errno == ELOOP ? EACCES : errno);
    return ZUniqueFd();
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return ZUniqueFd();
  }
  if (createdNow) *createdNow = created;
  return fd;
}

ZCreationGuard::ZCreationGuard(const std::string& folder) : fd_(OpenObjectFile(folder + kCreationGuardFile, true)) {
  if (fd_.get() < 0) return;
  // Blocks until the guard is free; an interrupting signal merely restarts the wait.
  while (flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
}

std::optional<ZPresenceFile> OpenPresenceFile(const std::string& path, bool create) {
  ZUniqueFd fd = OpenObjectFile(path, create);
  if (fd.get() < 0) return std::nullopt;
  const bool existed = flock(fd.get(), LOCK_EX | LOCK_NB) != 0;
  return ZPresenceFile{std::move(fd), existed};
}

void MarkPresent(int fd) { flock(fd, LOCK_SH); }
