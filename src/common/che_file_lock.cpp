/*
 * Takes an exclusive flock on a ".lock" file beside the cache file. The lock lives as long as the
 * open descriptor, which State closes when the ZCheFileLock that owns it is destroyed.
 */
#include "common/che_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "platform/hresult.h"
#include "platform/paths.h"

struct ZCheFileLock::State {
  int fd = -1;
  ~State() {
    if (fd >= 0) close(fd);
  }
};

ZCheFileLock::ZCheFileLock() = default;
ZCheFileLock::~ZCheFileLock() = default;

HRESULT ZCheFileLock::Acquire(WStringView fullPath) {
  auto state = std::make_unique<State>();
  state->fd = open((ToFsPath(fullPath) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (state->fd < 0) return E_FAIL;
  while (flock(state->fd, LOCK_EX) != 0) {
  }
  state_ = std::move(state);
  return S_OK;
}
