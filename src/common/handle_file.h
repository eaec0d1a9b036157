// The IZQFile stream over one file handle, shared by ZQWin32File (operating-system calls) and
// Safe_ZQFile (calls routed through the file-API provider). The routing is a table of plain
// functions rather than virtual hooks because Close also runs from the destructor.
#pragma once

#include <optional>

#include "com/com_object.h"
#include "platform/file_api.h"
#include "platform/wide_string.h"
#include "zqbw/izqfile.h"

// The five calls a provider may replace.
struct ZFileCalls {
  fileapi::CreateFileWFn createFile;
  fileapi::ReadFileFn readFile;
  fileapi::WriteFileFn writeFile;
  fileapi::SetFilePointerExFn setFilePointer;
  fileapi::GetFileSizeExFn getFileSize;
};

struct ZFileRouting {
  ZFileCalls (*calls)();  // asked on every call: the provider table changes at attach and detach
  void (*opened)(const WString& path, fileapi::DWORD error);  // after each creation attempt; may be NULL
  void (*closed)(const WString& path);                        // after an open file was closed; may be NULL
};

// The CreateFileW arguments of the Open flags.
struct ZCreateFileArgs {
  fileapi::DWORD access;
  fileapi::DWORD share;
  fileapi::DWORD disposition;
  fileapi::DWORD flagsAndAttributes;
};
ZCreateFileArgs CreateFileArgsForOpenFlags(uint32_t flags);

class ZHandleFile : public IZQFile {
 public:
  explicit ZHandleFile(const ZFileRouting& routing) : routing_(routing) {}
  virtual ~ZHandleFile() { Close(); }
  ZHandleFile(const ZHandleFile&) = delete;
  ZHandleFile& operator=(const ZHandleFile&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ZQBW_PLAIN_REFCOUNT();

  HRESULT Open(const WCHAR* path, uint32_t flags) override;
  HRESULT Read(void* buf, uint32_t len, uint32_t* got) override;
  HRESULT Write(const void* buf, uint32_t len, uint32_t* written) override;
  HRESULT Seek(int32_t low, int32_t high, uint32_t origin, uint64_t* newPos) override;
  HRESULT GetPosition(uint64_t* pos) override;
  HRESULT SetSize(uint32_t low, int32_t high, uint64_t* newSize) override;
  HRESULT GetSize(uint64_t* size) override;
  HRESULT Flush() override;
  HRESULT ReadAt(uint32_t offsetLow, int32_t offsetHigh, void* buf, uint32_t len, uint32_t* got) override;
  HRESULT GetFileName(WCHAR* buf, uint32_t* len) override;

 private:
  // Flushes and closes an open file and forgets the path: 0 when that worked or nothing was open.
  HRESULT Close();
  bool IsOpen() const { return handle_.valid(); }
  HRESULT MoveTo(int64_t offset, fileapi::DWORD method, uint64_t* newPos);

  const ZFileRouting& routing_;
  fileapi::ZFileHandle handle_;
  std::optional<WString> path_;
};
