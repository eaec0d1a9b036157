/*
 * Reads exact byte ranges of an image. A ZFileImageSource must be opened before it is read; its
 * ReadAt uses pread, so reads share no file position, and ReadRange checks the bounds against
 * Size() before it allocates.
 */
#include "platform/trust_image_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/paths.h"

bool ZImageSource::ReadRange(uint64_t offset, uint64_t length, std::vector<uint8_t>& out) {
  // Subtracting avoids an overflow of offset + length: with size 100 and offset 90, length 20
  // exceeds the 10 left.
  if (offset > Size() || length > Size() - offset) return false;
  out.resize(static_cast<size_t>(length));
  return length == 0 || ReadAt(offset, out.data(), out.size());
}

ZFileImageSource::~ZFileImageSource() {
  if (fd_ >= 0) close(fd_);
}

int ZFileImageSource::Open(WStringView path) {
  // Non-blocking, so that a FIFO where a file was expected cannot stall the caller in open().
  const int fd = open(ToFsPath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat info {};
  int error = 0;
  if (fstat(fd, &info) != 0) {
    error = errno ? errno : EIO;
  } else if (!S_ISREG(info.st_mode)) {
    error = EISDIR;
  }
  if (error) {
    close(fd);
    return error;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The old descriptor is closed only now, so a failed Open leaves the previous file in use.
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  size_ = static_cast<uint64_t>(info.st_size);
  return 0;
}

bool ZFileImageSource::ReadAt(uint64_t offset, void* out, size_t length) {
  auto* at = static_cast<uint8_t*>(out);
  while (length > 0) {
    const ssize_t got = pread(fd_, at, length, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // A result of 0 is the end of the file: the read fails, though out may be partly written.
    if (got <= 0) return false;
    at += got;
    offset += static_cast<uint64_t>(got);
    length -= static_cast<size_t>(got);
  }
  return true;
}
