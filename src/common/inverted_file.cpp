/*
 * Wraps another stream and inverts the bytes it delivers. Both read paths pass their outcome
 * through Inverted, and the remaining stream operations are forwarded. Position, size and open
 * state belong to the inner stream, so its other users see changes made here.
 */
#include "common/inverted_file.h"

#include <algorithm>
#include <cstring>

#include "platform/hresult.h"

void InvertBytes(void* buffer, size_t length) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t i = 0;
  // Four bytes at a time, the rest singly: 11 bytes are two words and three single bytes. memcpy
  // permits any alignment of the buffer.
  for (; i + 4 <= length; i += 4) {
    uint32_t word;
    std::memcpy(&word, bytes + i, 4);
    word = ~word;
    std::memcpy(bytes + i, &word, 4);
  }
  for (; i < length; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
}

HRESULT ZInvertedFile::Attach(IZQFile* inner) {
  if (!inner) return E_INVALIDARG;
  // Neither opens nor rewinds the stream: reading goes on from its current position.
  inner_ = ZRefPtr<IZQFile>(inner);
  return S_OK;
}

HRESULT ZInvertedFile::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_INVALIDARG;
  return QueryInterfaceFrom(this, iid, out, {{&IID_IZQFile, this}});
}

HRESULT ZInvertedFile::Inverted(HRESULT hr, void* buf, uint32_t len, uint32_t n, uint32_t* got) {
  if (FAILED(hr)) return hr;
  // Capped at len, so a larger count from the inner stream cannot lead past the buffer; got still
  // receives the count as reported.
  if (buf) InvertBytes(buf, std::min(n, len));
  if (got) *got = n;
  return hr;
}

HRESULT ZInvertedFile::Read(void* buf, uint32_t len, uint32_t* got) {
  if (!inner_) return E_FAIL;
  // A local count, so that the length to invert is known even when got is NULL.
  uint32_t n = 0;
  const HRESULT hr = inner_->Read(buf, len, &n);
  return Inverted(hr, buf, len, n, got);
}

HRESULT ZInvertedFile::ReadAt(uint32_t offsetLow, int32_t offsetHigh, void* buf, uint32_t len, uint32_t* got) {
  if (!inner_) return E_FAIL;
  uint32_t n = 0;
  const HRESULT hr = inner_->ReadAt(offsetLow, offsetHigh, buf, len, &n);
  return Inverted(hr, buf, len, n, got);
}

HRESULT ZInvertedFile::Open(const WCHAR* path, uint32_t flags) { return inner_ ? inner_->Open(path, flags) : E_FAIL; }

// Data meant to read back unchanged must be inverted by the caller first: 0x41 written as it is
// comes back as 0xBE.
HRESULT ZInvertedFile::Write(const void* buf, uint32_t len, uint32_t* written) {
  return inner_ ? inner_->Write(buf, len, written) : E_FAIL;
}

HRESULT ZInvertedFile::Seek(int32_t low, int32_t high, uint32_t origin, uint64_t* newPos) {
  return inner_ ? inner_->Seek(low, high, origin, newPos) : E_FAIL;
}

HRESULT ZInvertedFile::GetPosition(uint64_t* pos) { return inner_ ? inner_->GetPosition(pos) : E_FAIL; }

HRESULT ZInvertedFile::SetSize(uint32_t low, int32_t high, uint64_t* newSize) {
  return inner_ ? inner_->SetSize(low, high, newSize) : E_FAIL;
}

HRESULT ZInvertedFile::GetSize(uint64_t* size) { return inner_ ? inner_->GetSize(size) : E_FAIL; }

HRESULT ZInvertedFile::Flush() { return inner_ ? inner_->Flush() : E_FAIL; }

HRESULT ZInvertedFile::GetFileName(WCHAR* buf, uint32_t* len) {
  return inner_ ? inner_->GetFileName(buf, len) : E_FAIL;
}
