/*
 * Removes the file on destruction unless kept, ignoring a failed unlink.
 */
#include "common/temp_file.h"

#include <unistd.h>

#include "platform/paths.h"

ZTempFile::~ZTempFile() {
  if (!keep_ && !path_.empty()) unlink(ToFsPath(path_).c_str());
}
