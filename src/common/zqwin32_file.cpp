/*
 * Binds the shared handle-based stream to the operating system's own open, read, write, seek and
 * size calls.
 */
#include "common/zqwin32_file.h"

namespace {

ZFileCalls SystemCalls() {
  return {fileapi::CreateFileW, fileapi::ReadFile, fileapi::WriteFile, fileapi::SetFilePointerEx,
          fileapi::GetFileSizeEx};
}

const ZFileRouting kSystemRouting{SystemCalls, nullptr, nullptr};

}  // namespace

ZQWin32File::ZQWin32File() : ZHandleFile(kSystemRouting) {}
