#include "platform/locked_file_update.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_api.h"
#include "platform/unique_fd.h"

namespace {

std::optional<std::string> ReadAll(int fd, size_t maxBytes) {
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ReadFullyAt(fd, buffer, sizeof buffer, content.size());
    if (n < 0) return std::nullopt;
    if (content.size() + static_cast<size_t>(n) > maxBytes) return std::nullopt;
    content.append(buffer, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof buffer) return content;
  }
}

// Locks the file that the path names now. The lock lives on the file, and writers replace the
// file, so a lock won on a file that has since been replaced is dropped and taken again.
bool LockCurrentFile(const std::string& fsPath, ZUniqueFd& fd) {
  for (;;) {
    fd.Reset(open(fsPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (!fd.valid()) return false;
    while (flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return false;
    }
    struct stat held {};
    struct stat current {};
    if (fstat(fd.get(), &held) != 0) return false;
    if (stat(fsPath.c_str(), &current) == 0 && held.st_ino == current.st_ino && held.st_dev == current.st_dev) {
      return true;
    }
  }
}

}  // namespace

std::optional<std::string> ReadSmallFile(const std::string& fsPath, size_t maxBytes) {
  ZUniqueFd fd;
  if (OpenFileForReading(fsPath, fd) != 0) return std::nullopt;
  return ReadAll(fd.get(), maxBytes);
}

bool UpdateFileLocked(const std::string& fsPath, size_t maxBytes, const std::function<bool(std::string&)>& edit) {
  ZUniqueFd locked;
  if (!LockCurrentFile(fsPath, locked)) return false;
  auto content = ReadAll(locked.get(), maxBytes);
  if (!content || !edit(*content)) return false;
  // Only the lock holder writes the temporary file, so a fixed name is safe and a file left by
  // a writer that died is simply replaced.
  const std::string temp = fsPath + ".tmp";
  unlink(temp.c_str());
  ZUniqueFd out(open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644));
  bool ok = out.valid() && WriteFullyAt(out.get(), content->data(), content->size(), 0) && fdatasync(out.get()) == 0;
  ok = out.Close() && ok;
  ok = ok && rename(temp.c_str(), fsPath.c_str()) == 0 && SyncFolderOf(fsPath);
  if (!ok) unlink(temp.c_str());
  return ok;
}
