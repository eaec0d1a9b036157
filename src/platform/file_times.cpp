#include "platform/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/file_api.h"
#include "platform/last_error.h"
#include "platform/unique_fd.h"

namespace {

FILETIME FromStatx(const struct statx_timestamp& stamp) { return FileTimeFromUnix(stamp.tv_sec, stamp.tv_nsec); }

void Store(FILETIME* out, const FILETIME& value) {
  if (out) *out = value;
}

}  // namespace

FILETIME FileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
  const uint64_t ticks = kFileTimeOfUnixEpoch + static_cast<uint64_t>(seconds) * 10000000ULL + nanoseconds / 100;
  return FILETIME{static_cast<uint32_t>(ticks), static_cast<uint32_t>(ticks >> 32)};
}

BOOL GetFileTimesOfPath(const char* path, FILETIME* creation, FILETIME* access, FILETIME* write) {
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Opening first means a file this process may not read gives no times, as the open for reading
  // callers expect would fail.
  ZUniqueFd file;
  if (const int error = OpenFileForReading(path, file)) {
    // Opening a folder as a file is refused with this code on Windows.
    if (error == EISDIR) {
      SetLastError(ERROR_ACCESS_DENIED);
    } else {
      SetLastErrorFromErrno(error);
    }
    return 0;
  }
  struct statx info {};
  if (statx(file.get(), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
    SetLastErrorFromErrno(errno);
    return 0;
  }
  Store(creation, FromStatx((info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_ctime));
  Store(access, FromStatx(info.stx_atime));
  Store(write, FromStatx(info.stx_mtime));
  return 1;
}
