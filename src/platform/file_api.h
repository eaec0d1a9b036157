// The Windows file calls the file streams are written against, over POSIX file descriptors.
//
// A file handle is the descriptor itself, cast to a pointer, so a file-API provider written for
// Linux can hand out handles this layer closes, flushes and truncates, and the other way round.
//
// Sharing modes are accepted and not enforced: Linux has no mandatory share locks, and advisory
// locks would only bind openers that use this layer. Delete-on-close is kept in a small table of
// open descriptors; the name is removed at close only when it still names the file that was opened.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <utility>

#include "platform/unique_fd.h"
#include "zqbw/base.h"

// The one way to open a file that comes from outside for reading. The open is non-blocking, so a
// FIFO or a device at the path cannot hold the caller until a writer appears; only regular files
// are accepted, and the descriptor is then made blocking again, as files are. 0 with the open file
// (and its status when info is given), else the errno: EISDIR for a directory and ENXIO for any
// other file that is not a regular file.
int OpenFileForReading(const std::string& fsPath, ZUniqueFd& file, struct stat* info = nullptr);

// Flushes the folder that holds fsPath, so that a file just renamed into it is still there after
// a crash; false when the folder cannot be opened or flushed.
bool SyncFolderOf(const std::string& fsPath);

namespace fileapi {

using HANDLE = void*;
using DWORD = uint32_t;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Access.
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
// Sharing.
constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;
// Disposition.
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
// Attributes and flags.
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr DWORD FILE_ATTRIBUTE_NOT_CONTENT_INDEXED = 0x2000;
constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
// Move methods.
constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;

// The signatures a provider's table entries have.
using CreateFileWFn = HANDLE (*)(const WCHAR* path, DWORD access, DWORD share, void* security, DWORD disposition,
                                 DWORD flagsAndAttributes, HANDLE templateFile);
using ReadFileFn = BOOL (*)(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped);
using WriteFileFn = BOOL (*)(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, void* overlapped);
using SetFilePointerExFn = BOOL (*)(HANDLE file, int64_t distance, int64_t* newPosition, DWORD method);
using GetFileSizeExFn = BOOL (*)(HANDLE file, int64_t* size);

// Only regular files open (a FIFO or a device would block or never end); directories fail too.
HANDLE CreateFileW(const WCHAR* path, DWORD access, DWORD share, void* security, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
// Reads until toRead bytes or the end of the file; *read may be NULL.
BOOL ReadFile(HANDLE file, void* buffer, DWORD toRead, DWORD* read, void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD toWrite, DWORD* written, void* overlapped);
BOOL SetFilePointerEx(HANDLE file, int64_t distance, int64_t* newPosition, DWORD method);
BOOL GetFileSizeEx(HANDLE file, int64_t* size);
// Cuts or extends the file at the current position.
BOOL SetEndOfFile(HANDLE file);
// Fails on a handle opened without write access, as Windows does.
BOOL FlushFileBuffers(HANDLE file);
BOOL CloseHandle(HANDLE file);
DWORD GetFileAttributesW(const WCHAR* path);
// The errno value left by the last failing call of this thread.
DWORD GetLastError();

// The owner of one file handle.
class ZFileHandle {
 public:
  ZFileHandle() = default;
  explicit ZFileHandle(HANDLE h) : handle_(h) {}
  ZFileHandle(ZFileHandle&& other) noexcept : handle_(other.release()) {}
  ZFileHandle& operator=(ZFileHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.release();
    }
    return *this;
  }
  ZFileHandle(const ZFileHandle&) = delete;
  ZFileHandle& operator=(const ZFileHandle&) = delete;
  ~ZFileHandle() { Close(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  // TRUE when nothing was open or the close succeeded.
  BOOL Close() { return valid() ? CloseHandle(release()) : 1; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace fileapi
