// Reading back byte-inverted copies (every byte the bitwise NOT of the original), the form in
// which sample copies are kept so that no scanner takes the copy for the live file.
#pragma once

#include <cstddef>

#include "com/com_object.h"
#include "platform/ref_ptr.h"
#include "zqbw/izqfile.h"

// Inverts every byte of buffer in place.
void InvertBytes(void* buffer, size_t length);

// Read and ReadAt return the inner stream's bytes inverted; every other operation, Write
// included, goes to the inner stream unchanged. Without an inner stream everything fails.
class ZInvertedFile final : public IZQFile {
 public:
  // E_INVALIDARG for NULL; replaces any previous inner stream.
  HRESULT Attach(IZQFile* inner);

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
  // The inner result; on success the bytes it reported are inverted and handed on.
  HRESULT Inverted(HRESULT hr, void* buf, uint32_t len, uint32_t n, uint32_t* got);

  ZRefPtr<IZQFile> inner_;
};
