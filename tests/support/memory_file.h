// An IZQFile over bytes in memory, for parser tests: no disk, it counts what was read, and it can
// misreport its size or fail reads the way a damaged file or disk does.
#pragma once

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "platform/hresult.h"
#include "platform/wide_string.h"
#include "zqbw/izqfile.h"

class MemoryFile final : public IZQFile {
 public:
  explicit MemoryFile(std::vector<uint8_t> bytes, WString name = u"/memory/file")
      : bytes_(std::move(bytes)), name_(std::move(name)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_INVALIDARG;
    if (IsEqualGUIDBytes(iid, IID_IUnknown) || IsEqualGUIDBytes(iid, IID_IZQFile)) {
      *out = static_cast<IZQFile*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    if (--refs_ != 0) return refs_;
    delete this;
    return 0;
  }
  HRESULT Open(const WCHAR*, uint32_t) override { return S_OK; }
  HRESULT Read(void* buf, uint32_t len, uint32_t* got) override {
    if (position_ + len > readLimit_) return E_FAIL;
    if (!buf) return E_FAIL;
    const uint64_t n = position_ < bytes_.size() ? std::min<uint64_t>(len, bytes_.size() - position_) : 0;
    if (n) std::memcpy(buf, bytes_.data() + position_, n);
    position_ += n;
    bytesRead_ += n;
    ++readCalls_;
    if (got) *got = n ? static_cast<uint32_t>(n) + overstate_ : 0;
    return S_OK;
  }
  HRESULT Write(const void*, uint32_t, uint32_t*) override { return E_FAIL; }
  HRESULT Seek(int32_t low, int32_t high, uint32_t origin, uint64_t* newPos) override {
    const int64_t offset =
        static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low));
    int64_t base = origin == ZQFILE_BEGIN     ? 0
                   : origin == ZQFILE_CURRENT ? static_cast<int64_t>(position_)
                                              : static_cast<int64_t>(bytes_.size());
    if (base + offset < 0) return E_FAIL;
    position_ = static_cast<uint64_t>(base + offset);
    if (newPos) *newPos = position_;
    return S_OK;
  }
  HRESULT GetPosition(uint64_t* pos) override {
    if (pos) *pos = position_;
    return S_OK;
  }
  HRESULT SetSize(uint32_t, int32_t, uint64_t*) override { return E_FAIL; }
  HRESULT GetSize(uint64_t* size) override {
    if (!size) return E_FAIL;
    *size = reportedSize_.value_or(bytes_.size());
    return S_OK;
  }
  HRESULT Flush() override { return S_OK; }
  HRESULT ReadAt(uint32_t low, int32_t high, void* buf, uint32_t len, uint32_t* got) override {
    if (high < 0 || !buf || !len) return E_INVALIDARG;
    position_ = (static_cast<uint64_t>(high) << 32) | low;
    return Read(buf, len, got);
  }
  HRESULT GetFileName(WCHAR* buf, uint32_t* len) override {
    if (!len) return E_INVALIDARG;
    const uint32_t needed = static_cast<uint32_t>(name_.size() + 1);
    if (buf && *len >= needed) std::copy(name_.c_str(), name_.c_str() + needed, buf);
    *len = needed;
    return S_OK;
  }

  // GetSize reports size from now on; seeks and reads still see the bytes there are.
  void ReportSize(uint64_t size) { reportedSize_ = size; }
  // Every read that would reach past limit fails from now on: a disk error part-way through a file.
  void FailReadsPast(uint64_t limit) { readLimit_ = limit; }
  // Every read that gave bytes reports `extra` more than it gave: a broken stream.
  void OverstateReads(uint32_t extra) { overstate_ = extra; }

  uint64_t bytesRead() const { return bytesRead_; }
  uint64_t readCalls() const { return readCalls_; }
  uint32_t refs() const { return refs_; }

 private:
  static bool IsEqualGUIDBytes(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

  std::vector<uint8_t> bytes_;
  WString name_;
  uint64_t position_ = 0;
  uint64_t bytesRead_ = 0;
  uint64_t readCalls_ = 0;
  std::optional<uint64_t> reportedSize_;
  uint64_t readLimit_ = std::numeric_limits<uint64_t>::max();
  uint32_t overstate_ = 0;
  uint32_t refs_ = 1;  // the creator holds the first reference
};
