/*
 * Carries out Windows-style file calls on POSIX descriptors cast to handles. CreateFileW opens
 * through OpenRegularFile, which yields a regular file or an errno, and turns the descriptor into
 * a handle that the other calls cast back. A failing call returns 0 or an invalid value and leaves
 * its reason in errno, which GetLastError reads, so it must be asked before another call changes
 * errno. The one shared state is a locked table of files to delete, filled by CreateFileW and
 * emptied by CloseHandle.
 */
#include "platform/file_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>

#include "platform/paths.h"

namespace {

// Opens without blocking, then rejects what is not a regular file and leaves the descriptor
// blocking, as files are: 0 or the errno.
int OpenRegularFile(const std::string& fsPath, int flags, mode_t mode, ZUniqueFd& file, struct stat* info) {
  int fd = -1;
  do {
    fd = open(fsPath.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno;
  // From here opened closes the descriptor on each early return; the errno is copied into the
  // result before that close runs. The outputs file and info are set only on success.
  ZUniqueFd opened(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return ENXIO;
  const int status = fcntl(fd, F_GETFL);
  if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return errno;
  if (info) *info = st;
  file = std::move(opened);
  return 0;
}

}  // namespace

int OpenFileForReading(const std::string& fsPath, ZUniqueFd& file, struct stat* info) {
  return OpenRegularFile(fsPath, O_RDONLY, 0, file, info);
}

bool SyncFolderOf(const std::string& fsPath) {
  const size_t slash = fsPath.rfind('/');
  // For example "a/b.txt" gives "a", "b.txt" gives "." and "/b.txt" gives "/", where substr would
  // give an empty name.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : fsPath.substr(0, slash);
  ZUniqueFd handle(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return handle.valid() && fsync(handle.get()) == 0;
}

namespace fileapi {
namespace {

int ToFd(HANDLE h) { return static_cast<int>(reinterpret_cast<intptr_t>(h)); }
HANDLE ToHandle(int fd) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(fd)); }

BOOL Fail(int error) {
  errno = error;
  return 0;
}

// Files to remove when their descriptor is closed, with the identity they had when opened, so a
// name that was since moved away or replaced is left alone.
struct DeleteOnClose {
  std::string path;
  dev_t device;
  ino_t inode;
};

class DeleteOnCloseTable {
 public:
  void Add(int fd, DeleteOnClose entry) {
    std::lock_guard<std::mutex> guard(lock_);
    entries_[fd] = std::move(entry);
  }
  // Removes the file when fd was opened for deletion; call before the descriptor is closed.
  void RemoveFileOf(int fd) {
    // The entry is moved out of the table under the lock, but the file calls run after its
    // release, so slow storage does not hold up other threads.
    DeleteOnClose entry;
    {
      std::lock_guard<std::mutex> guard(lock_);
      auto it = entries_.find(fd);
      if (it == entries_.end()) return;
      entry = std::move(it->second);
      entries_.erase(it);
    }
    struct stat st {};
    // Device and inode together identify a file, so a different file now at that path fails the
    // comparison and stays.
    if (stat(entry.path.c_str(), &st) == 0 && st.st_dev == entry.device && st.st_ino == entry.inode) {
      unlink(entry.path.c_str());
    }
  }

 private:
  std::mutex lock_;
  std::map<int, DeleteOnClose> entries_;
};

DeleteOnCloseTable& DeleteOnCloseFiles() {
  static DeleteOnCloseTable* table = new DeleteOnCloseTable();  // outlives every exit-time close
  return *table;
}

int OpenFlags(DWORD access, DWORD disposition) {
  int flags = 0;
  const bool read = access & GENERIC_READ, write = access & GENERIC_WRITE;
  // Reading and writing together need O_RDWR, as O_RDONLY and O_WRONLY cannot be combined by
  // OR-ing them.
  flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  if (disposition == CREATE_ALWAYS) flags |= O_CREAT | O_TRUNC;
  return flags;
}

}  // namespace

HANDLE CreateFileW(const WCHAR* path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile) {
  if (!path || !*path || (disposition != CREATE_ALWAYS && disposition != OPEN_EXISTING) ||
      !(access & (GENERIC_READ | GENERIC_WRITE))) {
    Fail(EINVAL);
    return INVALID_HANDLE_VALUE;
  }
  const std::string fsPath = ToFsPath(path);
  // The mode matters only when the open creates the file, and the umask is taken from it: 0666
  // under umask 022 becomes 0644.
  const mode_t mode = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) ? 0600 : 0666;
  ZUniqueFd file;
  struct stat st {};
  if (const int error = OpenRegularFile(fsPath, OpenFlags(access, disposition), mode, file, &st)) {
    Fail(error);
    return INVALID_HANDLE_VALUE;
  }
  const int fd = file.release();
  // The device and inode come from the open descriptor, so they identify the opened file even if
  // the path changes meanwhile.
  if (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) DeleteOnCloseFiles().Add(fd, {fsPath, st.st_dev, st.st_ino});
  return ToHandle(fd);
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped) {
  if (read) *read = 0;
  if (!buffer && toRead) return Fail(EINVAL);
  auto* out = static_cast<uint8_t*>(buffer);
  DWORD done = 0;
  // With 6 bytes left and toRead 10, the first pass reads 6, the next gets 0 and the call succeeds
  // with *read 6. After an error *read still tells how many bytes arrived before it.
  while (done < toRead) {
    const ssize_t n = ::read(ToFd(file), out + done, toRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return 0;
    if (n == 0) break;
    done += static_cast<DWORD>(n);
    if (read) *read = done;
  }
  return 1;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, void* overlapped) {
  if (written) *written = 0;
  if (!buffer && toWrite) return Fail(EINVAL);
  const auto* in = static_cast<const uint8_t*>(buffer);
  DWORD done = 0;
  while (done < toWrite) {
    const ssize_t n = ::write(ToFd(file), in + done, toWrite - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that accepts nothing is reported as a full disk; continuing would repeat the loop
    // without progress.
    if (n <= 0) return n == 0 ? Fail(ENOSPC) : 0;
    done += static_cast<DWORD>(n);
    if (written) *written = done;
  }
  return 1;
}

BOOL SetFilePointerEx(HANDLE file, int64_t distance, int64_t* newPosition, DWORD method) {
  const int whence = method == FILE_BEGIN     ? SEEK_SET
                     : method == FILE_CURRENT ? SEEK_CUR
                     : method == FILE_END     ? SEEK_END
                                              : -1;
  if (whence < 0) return Fail(EINVAL);
  const off_t at = lseek(ToFd(file), static_cast<off_t>(distance), whence);
  if (at < 0) return 0;
  if (newPosition) *newPosition = at;
  return 1;
}

BOOL GetFileSizeEx(HANDLE file, int64_t* size) {
  if (!size) return Fail(EINVAL);
  struct stat st {};
  if (fstat(ToFd(file), &st) != 0) return 0;
  *size = st.st_size;
  return 1;
}

BOOL SetEndOfFile(HANDLE file) {
  const off_t at = lseek(ToFd(file), 0, SEEK_CUR);
  if (at < 0) return 0;
  return ftruncate(ToFd(file), at) == 0;
}

BOOL FlushFileBuffers(HANDLE file) {
  const int status = fcntl(ToFd(file), F_GETFL);
  if (status < 0) return 0;
  // On Linux fsync accepts a read-only descriptor, so the access mode is tested explicitly.
  if ((status & O_ACCMODE) == O_RDONLY) return Fail(EBADF);
  return fsync(ToFd(file)) == 0;
}

BOOL CloseHandle(HANDLE file) {
  const int fd = ToFd(file);
  if (fd < 0) return Fail(EBADF);
  // This comes before close: once closed, the number can go to another thread's open, whose table
  // entry would then be the one removed.
  DeleteOnCloseFiles().RemoveFileOf(fd);
  // Linux releases the descriptor even when close reports EINTR; retrying could close another's.
  return close(fd) == 0 || errno == EINTR;
}

DWORD GetFileAttributesW(const WCHAR* path) {
  if (!path || !*path) {
    Fail(EINVAL);
    return INVALID_FILE_ATTRIBUTES;
  }
  struct stat st {};
  if (stat(ToFsPath(path).c_str(), &st) != 0) return INVALID_FILE_ATTRIBUTES;
  return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

DWORD GetLastError() { return static_cast<DWORD>(errno); }

}  // namespace fileapi
