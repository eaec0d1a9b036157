// Sole owner of one open file descriptor.
#pragma once

#include <unistd.h>

// An open descriptor, closed on destruction unless released.
class ZFd {
 public:
  explicit ZFd(int fd = -1) : fd_(fd) {}
  ~ZFd() {
    if (fd_ >= 0) close(fd_);
  }
  ZFd(const ZFd&) = delete;
  ZFd& operator=(const ZFd&) = delete;
  ZFd(ZFd&& other) noexcept : fd_(other.release()) {}
  ZFd& operator=(ZFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = other.release();
    }
    return *this;
  }

  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};
