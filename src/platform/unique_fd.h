// An owned file descriptor, and whole reads and writes at an offset that retry short transfers
// and interrupted calls.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

class ZUniqueFd {
 public:
  explicit ZUniqueFd(int fd = -1) : fd_(fd) {}
  ~ZUniqueFd() { Reset(); }
  ZUniqueFd(const ZUniqueFd&) = delete;
  ZUniqueFd& operator=(const ZUniqueFd&) = delete;
  ZUniqueFd(ZUniqueFd&& other) noexcept : fd_(other.release()) {}
  ZUniqueFd& operator=(ZUniqueFd&& other) noexcept {
    if (this != &other) Reset(other.release());
    return *this;
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  // Hands the descriptor to the caller.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports whether the close, which may report a failed write, succeeded.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || close(fd) == 0;
  }

 private:
  int fd_;
};

// Reads until length bytes arrived or the file ended: the number read, or -1 on error.
inline ssize_t ReadFullyAt(int fd, void* out, size_t length, uint64_t offset) {
  auto* bytes = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pread(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

inline bool WriteFullyAt(int fd, const void* data, size_t length, uint64_t offset) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pwrite(fd, bytes + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
