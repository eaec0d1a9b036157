/*
 * Implements a seekable stream on one file handle, which is closed when a new Open starts or the
 * object goes away. Creating, reading, writing, moving and sizing go through the routing's
 * function table, while flushing and setting the end of file call the file API directly. The path
 * is kept apart from the handle and outlives a failed Open.
 */
#include "common/handle_file.h"

#include <algorithm>

#include "platform/hresult.h"

using namespace fileapi;

namespace {

int64_t JoinOffset(uint32_t low, int32_t high) {
  // Shifted as unsigned, since the high half may be negative. High 1 with low 0x10 gives
  // 0x100000010; high -1 with low 0xFFFFFFF0 gives -16.
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}

}  // namespace

ZCreateFileArgs CreateFileArgsForOpenFlags(uint32_t flags) {
  // Temporary overrides the other flags: the file is new, unshared and deleted when its handle
  // closes.
  if (flags & ZQFILE_TEMPORARY) {
    return {GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS,
            FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED | FILE_ATTRIBUTE_TEMPORARY};
  }
  return {
      GENERIC_READ | ((flags & ZQFILE_READWRITE) ? GENERIC_WRITE : 0),
      (flags & ZQFILE_SHARE_READ_ONLY) ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      (flags & ZQFILE_CREATE_ALWAYS) ? CREATE_ALWAYS : OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL,
  };
}

HRESULT ZHandleFile::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_INVALIDARG;
  return QueryInterfaceFrom(this, iid, out, {{&IID_IZQFile, this}});
}

HRESULT ZHandleFile::Close() {
  BOOL closed = 1;
  if (IsOpen()) {
    FlushFileBuffers(handle_.get());
    closed = handle_.Close();
    if (routing_.closed) routing_.closed(path_.value_or(WString()));
  }
  path_.reset();
  return closed ? S_OK : E_FAIL;
}

HRESULT ZHandleFile::Open(const WCHAR* path, uint32_t flags) {
  if (!path) return E_INVALIDARG;
  if (FAILED(Close())) return E_FAIL;
  // Checked after Close, so an empty path still closes the current file; a NULL path leaves it
  // open.
  if (!*path) return E_FAIL;
  path_.emplace(path);
  const ZCreateFileArgs args = CreateFileArgsForOpenFlags(flags);
  handle_ = ZFileHandle(routing_.calls().createFile(path, args.access, args.share, nullptr, args.disposition,
                                                    args.flagsAndAttributes, nullptr));
  // Taken before the opened hook runs, which could change the last error.
  const DWORD error = IsOpen() ? 0 : GetLastError();
  if (routing_.opened) routing_.opened(*path_, error);
  return IsOpen() ? S_OK : E_FAIL;
}

HRESULT ZHandleFile::Read(void* buf, uint32_t len, uint32_t* got) {
  if (!buf || !IsOpen()) return E_FAIL;
  DWORD n = 0;
  if (!routing_.calls().readFile(handle_.get(), buf, len, &n, nullptr)) return E_FAIL;
  if (got) *got = n;
  return S_OK;
}

HRESULT ZHandleFile::Write(const void* buf, uint32_t len, uint32_t* written) {
  if (!buf || !IsOpen()) return E_FAIL;
  DWORD n = 0;
  if (!routing_.calls().writeFile(handle_.get(), buf, len, &n, nullptr)) return E_FAIL;
  if (written) *written = n;
  return S_OK;
}

HRESULT ZHandleFile::MoveTo(int64_t offset, DWORD method, uint64_t* newPos) {
  if (!IsOpen()) return E_FAIL;
  int64_t at = 0;
  if (!routing_.calls().setFilePointer(handle_.get(), offset, &at, method)) return E_FAIL;
  if (newPos) *newPos = static_cast<uint64_t>(at);
  return S_OK;
}

HRESULT ZHandleFile::Seek(int32_t low, int32_t high, uint32_t origin, uint64_t* newPos) {
  const int64_t offset = JoinOffset(static_cast<uint32_t>(low), high);
  // Only a seek from the start refuses a negative offset. To go back 16 bytes the caller passes
  // low -16 and high -1; with high 0 the same low means 4294967280 forward.
  if (origin == ZQFILE_BEGIN && offset < 0) return E_FAIL;
  return MoveTo(offset, origin, newPos);
}

HRESULT ZHandleFile::GetPosition(uint64_t* pos) { return MoveTo(0, FILE_CURRENT, pos); }

HRESULT ZHandleFile::SetSize(uint32_t low, int32_t high, uint64_t* newSize) {
  if (high < 0) return E_FAIL;
  HRESULT hr = MoveTo(JoinOffset(low, high), FILE_BEGIN, nullptr);
  if (FAILED(hr)) return hr;
  // The file ends where the pointer now stands, so the position is left at the new end.
  if (!SetEndOfFile(handle_.get())) return E_FAIL;
  return newSize ? GetSize(newSize) : S_OK;
}

HRESULT ZHandleFile::GetSize(uint64_t* size) {
  if (!size || !IsOpen()) return E_FAIL;
  int64_t n = 0;
  if (!routing_.calls().getFileSize(handle_.get(), &n)) return E_FAIL;
  *size = static_cast<uint64_t>(n);
  return S_OK;
}

HRESULT ZHandleFile::Flush() {
  if (!IsOpen()) return E_FAIL;
  return FlushFileBuffers(handle_.get()) ? S_OK : E_FAIL;
}

HRESULT ZHandleFile::ReadAt(uint32_t offsetLow, int32_t offsetHigh, void* buf, uint32_t len, uint32_t* got) {
  if (!IsOpen()) return E_FAIL;
  if (offsetHigh < 0 || !buf || len == 0) return E_INVALIDARG;
  // Move and read are two steps without a lock, so users of one stream must take turns; the
  // position ends up behind the bytes read.
  if (FAILED(MoveTo(JoinOffset(offsetLow, offsetHigh), FILE_BEGIN, nullptr))) return E_FAIL;
  return Read(buf, len, got);
}

HRESULT ZHandleFile::GetFileName(WCHAR* buf, uint32_t* len) {
  if (!len) return E_INVALIDARG;
  const uint32_t stored = path_ ? static_cast<uint32_t>(path_->size() + 1) : 0;
  // A buffer that is too small stays untouched and the result is still S_OK, so the caller must
  // compare lengths. "/a" needs 3, terminator included; 0 means no path.
  if (buf && stored != 0 && *len >= stored) std::copy_n(path_->c_str(), stored, buf);
  *len = stored;
  return S_OK;
}
