#include "platform/process_token.h"

#include <sys/file.h>

#include <cerrno>

#include "platform/object_names.h"
#include "platform/shared_object_file.h"

namespace {
constexpr char kTokenFileSuffix[] = ".token";
}  // namespace

bool ZProcessToken::TryAcquire() {
  if (held()) return true;
  const std::string path = KernelObjectFilePath(name_, kTokenFileSuffix);
  if (path.empty()) return false;
  // Every acquisition opens the file anew: flock excludes between open files, so two objects of
  // one process exclude each other as two processes do.
  ZUniqueFd fd = OpenObjectFile(path, true);
  if (!fd.valid()) return false;
  int result;
  do {
    result = flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return false;
  fd_ = std::move(fd);
  return true;
}
