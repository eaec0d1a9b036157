/*
 * Serves bounds-checked range reads on top of the virtual ReadAt, and the file-backed source,
 * whose size is fixed when Open succeeds.
 */
#include "platform/image_source.h"

#include <sys/stat.h>

#include "platform/file_api.h"
#include "platform/paths.h"

bool ZImageSource::ReadRange(uint64_t offset, uint64_t length, std::vector<uint8_t>& out) {
  // Testing offset first keeps the subtraction from wrapping: with size 100 and offset 90, length
  // 20 exceeds the remaining 10.
  if (offset > Size() || length > Size() - offset) return false;
  out.resize(static_cast<size_t>(length));
  return length == 0 || ReadAt(offset, out.data(), out.size());
}

int ZFileImageSource::Open(WStringView path) {
  ZUniqueFd file;
  struct stat info {};
  // A failed open returns before the members change.
  if (const int error = OpenFileForReading(ToFsPath(path), file, &info)) return error;
  file_ = std::move(file);
  size_ = static_cast<uint64_t>(info.st_size);
  return 0;
}

bool ZFileImageSource::ReadAt(uint64_t offset, void* out, size_t length) {
  return file_.valid() && ReadFullyAt(file_.get(), out, length, offset) == static_cast<ssize_t>(length);
}
