// Owner of a POSIX file descriptor.
#pragma once

#include <unistd.h>

#include <utility>

class ZUniqueFd {
 public:
  ZUniqueFd() = default;
  explicit ZUniqueFd(int fd) : fd_(fd) {}
  // The source is left at -1, so its destructor closes nothing and the descriptor keeps a single
  // owner.
  ZUniqueFd(ZUniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ZUniqueFd& operator=(ZUniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ZUniqueFd(const ZUniqueFd&) = delete;
  ZUniqueFd& operator=(const ZUniqueFd&) = delete;
  ~ZUniqueFd() { reset(); }

  void reset(int fd = -1) {
    // Descriptor 0 is valid and gets closed; negative values mean empty. The old descriptor is
    // closed before fd is stored, so fd must not be the one already held.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};
