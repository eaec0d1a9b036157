// An IZQFile over generated content that records how it is used and misbehaves on request: short
// reads, failing reads, seeks and size queries, content that shrinks or is replaced while open.
// Content is a pattern of the offset (and of a seed that Open changes), so files of many GiB cost
// no memory; writes are kept as overrides.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "platform/hresult.h"
#include "zqbw/izqfile.h"

// Tests set the script fields and read the record fields directly. Create it with new, since the
// last Release deletes it.
class ScriptedStream final : public IZQFile {
 public:
  explicit ScriptedStream(uint64_t size, uint32_t seed = 1) : size_(size), seed_(seed) {}

  // Takes the top byte of the product, which the lower bits of the sum also influence. Offset and
  // seed are simply added, so another seed shifts the content: seed 2 at offset 0 and seed 1 at
  // offset 1 both give 0x3C.
  static uint8_t Pattern(uint32_t seed, uint64_t offset) {
    const uint64_t x = (offset + seed) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint8_t>(x >> 56);
  }
  // A written byte wins over the pattern. While nothing has been written the map lookup is
  // skipped, which keeps large reads quick.
  uint8_t ByteAt(uint64_t offset) const {
    if (written_.empty()) return Pattern(seed_, offset);
    const auto it = written_.find(offset);
    return it != written_.end() ? it->second : Pattern(seed_, offset);
  }
  // Does not look at size_: past the end it goes on with pattern bytes that Read would not
  // deliver.
  std::vector<uint8_t> Expected(uint64_t offset, size_t n) const {
    std::vector<uint8_t> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = ByteAt(offset + i);
    return out;
  }

  // Script.
  uint64_t size_;
  uint32_t seed_;
  uint32_t maxChunk_ = UINT32_MAX;  // a read returns at most this many bytes
  int failReads_ = 0;               // the next N reads fail
  int failSeeks_ = 0;               // the next N seeks fail
  bool failSize_ = false;
  uint32_t seedOnOpen_ = 2;
  // With this default a reopened stream is empty; set it to have replaced content to read.
  uint64_t sizeOnOpen_ = 0;

  // Record.
  std::vector<uint64_t> readOffsets_;
  std::vector<uint32_t> readLengths_;
  std::vector<uint64_t> seekTargets_;
  int sizeQueries_ = 0;
  int positionQueries_ = 0;
  // Clears the record only; the script, the position and written bytes stay.
  void ClearRecord() {
    readOffsets_.clear();
    readLengths_.clear();
    seekTargets_.clear();
    sizeQueries_ = positionQueries_ = 0;
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (std::memcmp(&iid, &IID_IZQFile, sizeof(GUID)) != 0 && std::memcmp(&iid, &IID_IUnknown, sizeof(GUID)) != 0) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = this;
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    if (--refs_ != 0) return refs_;
    delete this;
    // The object is gone by now, so this must be a constant and not refs_.
    return 0;
  }
  // Stands for the file being replaced: new seed and size, overrides dropped, position at 0. The
  // path is ignored and the record goes on.
  HRESULT Open(const WCHAR*, uint32_t) override {
    seed_ = seedOnOpen_;
    size_ = sizeOnOpen_;
    written_.clear();
    position_ = 0;
    return S_OK;
  }
  HRESULT Read(void* buf, uint32_t len, uint32_t* got) override {
    // Recorded before the scripted failure, so failed reads appear too, with the length asked for
    // and not the one delivered.
    readOffsets_.push_back(position_);
    readLengths_.push_back(len);
    if (failReads_ > 0) {
      --failReads_;
      return E_FAIL;
    }
    // With size 10, position 8 and len 5 this gives 2. The comparison comes first because size_ -
    // position_ would wrap to a huge value past the end; there the read succeeds with 0 bytes.
    const uint64_t n = position_ < size_ ? std::min<uint64_t>({len, size_ - position_, maxChunk_}) : 0;
    for (uint64_t i = 0; i < n; ++i) static_cast<uint8_t*>(buf)[i] = ByteAt(position_ + i);
    position_ += n;
    if (got) *got = static_cast<uint32_t>(n);
    return S_OK;
  }
  HRESULT Write(const void* buf, uint32_t len, uint32_t* written) override {
    for (uint32_t i = 0; i < len; ++i) written_[position_ + i] = static_cast<const uint8_t*>(buf)[i];
    position_ += len;
    // Writing inside the content keeps the size; only passing the end raises it.
    size_ = std::max(size_, position_);
    if (written) *written = len;
    return S_OK;
  }
  HRESULT Seek(int32_t low, int32_t high, uint32_t origin, uint64_t* newPos) override {
    // Joins the halves into one signed offset. Casting low to unsigned first stops its sign from
    // overwriting the high half: high -1 and low -4 give -4.
    const int64_t offset =
        static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low));
    const int64_t base = origin == ZQFILE_BEGIN     ? 0
                         : origin == ZQFILE_CURRENT ? static_cast<int64_t>(position_)
                                                    : static_cast<int64_t>(size_);
    // Recorded ahead of both failure checks, so a refused target is listed too; a negative one
    // shows as a very large number.
    seekTargets_.push_back(static_cast<uint64_t>(base + offset));
    if (failSeeks_ > 0) {
      --failSeeks_;
      return E_FAIL;
    }
    if (base + offset < 0) return E_FAIL;
    position_ = static_cast<uint64_t>(base + offset);
    if (newPos) *newPos = position_;
    return S_OK;
  }
  HRESULT GetPosition(uint64_t* pos) override {
    ++positionQueries_;
    if (!pos) return E_FAIL;
    *pos = position_;
    return S_OK;
  }
  // Also moves the position to the new end, so a caller must seek before it reads.
  HRESULT SetSize(uint32_t low, int32_t high, uint64_t* newSize) override {
    size_ = (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low;
    position_ = size_;
    if (newSize) *newSize = size_;
    return S_OK;
  }
  HRESULT GetSize(uint64_t* size) override {
    // Counted even if the query then fails.
    ++sizeQueries_;
    if (failSize_ || !size) return E_FAIL;
    *size = size_;
    return S_OK;
  }
  HRESULT Flush() override { return S_OK; }
  // Built from Seek and Read, so it moves the position, appears in both records and uses up
  // scripted failures of either kind.
  HRESULT ReadAt(uint32_t low, int32_t high, void* buf, uint32_t len, uint32_t* got) override {
    const HRESULT hr = Seek(static_cast<int32_t>(low), high, ZQFILE_BEGIN, nullptr);
    return FAILED(hr) ? hr : Read(buf, len, got);
  }
  // The name is "s", which takes 2 units with its NUL; *len receives 2 even without a buffer.
  HRESULT GetFileName(WCHAR* buf, uint32_t* len) override {
    if (!len) return E_INVALIDARG;
    if (buf && *len >= 2) buf[0] = u's', buf[1] = 0;
    *len = 2;
    return S_OK;
  }

 private:
  std::map<uint64_t, uint8_t> written_;
  uint64_t position_ = 0;
  uint32_t refs_ = 1;  // the test's reference
};
