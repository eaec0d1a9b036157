/*
 * Holds one error code per thread and translates errno values into Windows codes, storing the
 * result through SetLastError.
 */
#include "platform/last_error.h"

#include <cerrno>

namespace {
thread_local uint32_t t_lastError = ERROR_SUCCESS;
}  // namespace

uint32_t GetLastError() { return t_lastError; }

void SetLastError(uint32_t code) { t_lastError = code; }

uint32_t SetLastErrorFromErrno(int err) {
  // Stays in place for errno values without a case below, 0 included.
  uint32_t code = ERROR_GEN_FAILURE;
  switch (err) {
    case ENOENT:
      code = ERROR_FILE_NOT_FOUND;
      break;
    case ENOTDIR:
      code = ERROR_PATH_NOT_FOUND;
      break;
    case EACCES:
    case EPERM:
    // A read-only file system is reported like a missing permission.
    case EROFS:
      code = ERROR_ACCESS_DENIED;
      break;
    case EBADF:
      code = ERROR_INVALID_HANDLE;
      break;
    case ENOMEM:
      code = ERROR_NOT_ENOUGH_MEMORY;
      break;
    case EINVAL:
      code = ERROR_INVALID_PARAMETER;
      break;
    case EEXIST:
      code = ERROR_ALREADY_EXISTS;
      break;
    default:
      break;
  }
  SetLastError(code);
  return code;
}
