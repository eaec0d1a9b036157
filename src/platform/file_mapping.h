// File mappings: a mapping object over a real file, named so that other processes open the same
// file, and views that are mmap(MAP_SHARED) of it, so every process sees every write at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel_object.h"
#include "platform/security_attributes.h"

constexpr uint32_t PAGE_READONLY = 0x02;
constexpr uint32_t PAGE_READWRITE = 0x04;
constexpr uint32_t FILE_MAP_WRITE = 0x0002;
constexpr uint32_t FILE_MAP_READ = 0x0004;
constexpr uint32_t FILE_MAP_ALL_ACCESS = 0x000F001F;

// A mapping of the open file fd (kept open by the mapping through its own descriptor) of the given
// maximum size (0: the file's size). A read-write mapping larger than the file grows the file.
// A name records the file for OpenFileMapping in every process; when the name is in use already,
// GetLastError gives ERROR_ALREADY_EXISTS and the caller's file is still the one mapped (callers
// pass the same file, and views of one file share its bytes).
HANDLE CreateFileMappingW(int fd, const SECURITY_ATTRIBUTES* attributes, uint32_t protect, uint32_t maxSizeHigh,
                          uint32_t maxSizeLow, const WCHAR* name);
// The mapping some process created under name and still has open; ERROR_FILE_NOT_FOUND otherwise.
// The file recorded by a process of another user (other than the administrator) is not opened.
HANDLE OpenFileMappingW(uint32_t access, BOOL inheritHandle, const WCHAR* name);

// Maps bytes of the mapping from the offset (a multiple of the page size; bytes 0: to the end).
// The view outlives the mapping handle; UnmapViewOfFile ends it.
void* MapViewOfFile(HANDLE mapping, uint32_t access, uint32_t offsetHigh, uint32_t offsetLow, size_t bytes);
BOOL UnmapViewOfFile(const void* view);
// Writes the view's changed pages to the file (bytes 0: the whole view).
BOOL FlushViewOfFile(const void* view, size_t bytes);

// Sole owner of one view.
class ZMappedView {
 public:
  ZMappedView() = default;
  explicit ZMappedView(void* view) : view_(view) {}
  ~ZMappedView() { reset(); }
  ZMappedView(const ZMappedView&) = delete;
  ZMappedView& operator=(const ZMappedView&) = delete;

  void* get() const { return view_; }
  explicit operator bool() const { return view_ != nullptr; }
  void reset(void* view = nullptr) {
    if (view_) UnmapViewOfFile(view_);
    view_ = view;
  }

 private:
  void* view_ = nullptr;
};
