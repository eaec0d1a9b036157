/*
 * Multiplies the f_bavail count from statvfs by the fragment size: 1000 blocks of 4096 bytes give
 * 4096000.
 */
#include "platform/disk_space.h"

#include <sys/statvfs.h>

#include "platform/paths.h"

std::optional<uint64_t> FreeBytesOnVolume(WStringView path) {
  struct statvfs volume {};
  if (statvfs(ToFsPath(path).c_str(), &volume) != 0) return std::nullopt;
  return static_cast<uint64_t>(volume.f_bavail) * volume.f_frsize;
}
