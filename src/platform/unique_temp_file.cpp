#include "platform/unique_temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>

#include "platform/paths.h"

namespace {

// A generator of its own: the process-wide rand() belongs to the host.
uint16_t NextCandidate() {
  static std::mutex lock;
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard guard(lock);
  return static_cast<uint16_t>(generator());
}

WString CandidateName(WStringView prefix, uint16_t unique) {
  char digits[5];
  std::snprintf(digits, sizeof digits, "%04X", unique);
  WString name(prefix.substr(0, 3));
  name += Utf8ToWide(digits);
  name += u".tmp";
  return name;
}

}  // namespace

WString CreateUniqueTempFile(WStringView folder, WStringView prefix) {
  if (folder.empty()) return {};
  const uint16_t start = NextCandidate();
  // Every one of the 65536 names is tried once at most, starting at a random one.
  for (uint32_t step = 0; step <= 0xFFFF; ++step) {
    const WString path = PathJoin(folder, CandidateName(prefix, static_cast<uint16_t>(start + step)));
    int fd;
    do {
      fd = open(ToFsPath(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      close(fd);
      return path;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}
