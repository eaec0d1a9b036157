/*
 * Supplies the base file class with a routing of three functions: one that picks the file calls
 * and two that log. All stream behaviour stays in ZHandleFile.
 */
#include "common/safe_zqfile.h"

#include "common/api_provider.h"
#include "platform/logger.h"

namespace {

// The cast is unchecked, so the entry number must belong to a function of exactly the type of
// system.
template <typename Fn>
Fn Routed(uint32_t entry, Fn system) {
  void* provided = ApiTableEntry(entry);
  return provided ? reinterpret_cast<Fn>(provided) : system;
}

// The values fill ZFileCalls by position, so their order must follow its members.
ZFileCalls ProviderCalls() {
  return {
      Routed(kApiCreateFileW, fileapi::CreateFileW),     Routed(kApiReadFile, fileapi::ReadFile),
      Routed(kApiWriteFile, fileapi::WriteFile),         Routed(kApiSetFilePointerEx, fileapi::SetFilePointerEx),
      Routed(kApiGetFileSizeEx, fileapi::GetFileSizeEx),
  };
}

void LogOpened(const WString& path, fileapi::DWORD error) {
  LogPrint(GetLogger(), LOG_NORMAL, "Safe_ZQFile::Open", "ErrorCode:%d, FileName:%s", static_cast<int>(error),
           WideToAnsi(path).c_str());
}

void LogClosed(const WString& path) {
  LogPrint(GetLogger(), LOG_NORMAL, "Safe_ZQFile::Close", "FileName:%s", WideToAnsi(path).c_str());
}

const ZFileRouting kProviderRouting{ProviderCalls, LogOpened, LogClosed};

}  // namespace

Safe_ZQFile::Safe_ZQFile() : ZHandleFile(kProviderRouting) {}
