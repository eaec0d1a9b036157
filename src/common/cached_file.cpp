/*
 * Wraps another file object and serves reads from cached blocks of it. position_ is where the
 * caller stands and innerPosition_ where the inner stream stands; they drift apart because hits
 * and seeks move only the first, and MoveInner brings the stream along before it is read or
 * written. The cache is made by the first non-empty Read; until then seeks and queries go straight
 * to the inner file. Position and size are asked for when needed and remembered until ResetCache,
 * which Open, Write and SetSize call before they pass the request on.
 */
#include "common/cached_file.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/hresult.h"

namespace {

constexpr uint32_t kSmallestBlock = 4096;
constexpr uint32_t kLargestBlock = 0x10000;
constexpr uint32_t kMostRequestBlocks = 64;
constexpr uint32_t kSmallestCapacity = 0x80000;
constexpr uint32_t kLargestCapacity = 0xA00000;

int64_t JoinOffset(int32_t low, int32_t high) {
  // The low half goes through uint32_t so that it is not sign-extended over the high half: low
  // -4096 with high 0 is 4294963200, while -1 in both halves is -1.
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | static_cast<uint32_t>(low));
}

}  // namespace

void ZQCachedFile::Attach(IZQFile* inner, uint32_t blockSize, uint32_t ratio, uint32_t capacity) {
  if (!inner) return;
  inner_ = ZRefPtr<IZQFile>(inner);
  const bool blockInRange = blockSize >= kSmallestBlock && blockSize <= kLargestBlock;
  // A size in range is rounded up, 5000 to 8192, and cannot pass 65536, itself a multiple of 4096.
  // A size out of range is replaced by the default, not clamped.
  blockSize_ = blockInRange ? (blockSize + kSmallestBlock - 1) / kSmallestBlock * kSmallestBlock : kDefaultBlockSize;
  const bool ratioInRange = ratio >= 1 && ratio <= kMostRequestBlocks;
  // ratio counts blocks: at most 64 of 65536 bytes, 4194304, so the product fits 32 bits.
  largestCachedRequest_ = (ratioInRange ? ratio : kDefaultRequestBlocks) * blockSize_;
  const bool capacityInRange = capacity >= kSmallestCapacity && capacity <= kLargestCapacity;
  capacity_ = capacityInRange ? capacity : kDefaultCapacity;
  blockMask_ = ~uint64_t{blockSize_ - 1};
  // A cache made for the previous settings would hold blocks of the wrong size.
  cache_.reset();
  ResetCache();
}

HRESULT ZQCachedFile::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_INVALIDARG;
  return QueryInterfaceFrom(this, iid, out, {{&IID_IZQFile, this}});
}

void ZQCachedFile::ResetCache() {
  position_ = kUnknown;
  innerPosition_ = kUnknown;
  size_ = kUnknown;
  // The cache object and its buffers stay, so later calls still take the cached path and ask the
  // inner file afresh.
  if (cache_) cache_->Clear();
}

bool ZQCachedFile::EnsureCache() {
  if (cache_) return true;
  auto cache = std::unique_ptr<ZQFileBlockCache>(new (std::nothrow) ZQFileBlockCache());
  // On failure cache_ stays null: Read then passes through to the inner file, and the next Read
  // tries again.
  if (!cache || FAILED(cache->Init(capacity_, blockSize_))) return false;
  cache_ = std::move(cache);
  return true;
}

HRESULT ZQCachedFile::KnowPosition() {
  if (position_ != kUnknown) return S_OK;
  uint64_t pos = 0;
  const HRESULT hr = inner_->GetPosition(&pos);
  if (SUCCEEDED(hr)) position_ = pos;
  return hr;
}

HRESULT ZQCachedFile::KnowSize() {
  if (size_ != kUnknown) return S_OK;
  uint64_t size = 0;
  const HRESULT hr = inner_->GetSize(&size);
  if (SUCCEEDED(hr)) size_ = size;
  return hr;
}

// A sequential reader fills block after block: the inner stream is then already where the next
// fill starts, and the seek is saved.
HRESULT ZQCachedFile::MoveInner(uint64_t offset) {
  if (innerPosition_ == offset) return S_OK;
  const HRESULT hr = inner_->Seek(static_cast<int32_t>(static_cast<uint32_t>(offset)),
                                  static_cast<int32_t>(offset >> 32), ZQFILE_BEGIN, nullptr);
  // After a failed seek the stream could be anywhere; kUnknown forces a real seek next time.
  innerPosition_ = SUCCEEDED(hr) ? offset : kUnknown;
  return hr;
}

HRESULT ZQCachedFile::ReadInner(void* buf, uint32_t len, uint32_t* got) {
  *got = 0;
  const HRESULT hr = inner_->Read(buf, len, got);
  if (FAILED(hr) || innerPosition_ == kUnknown) {
    innerPosition_ = kUnknown;
  } else {
    innerPosition_ += *got;
  }
  return hr;
}

HRESULT ZQCachedFile::ReadDirect(void* buf, uint32_t len, uint32_t* got) {
  // position_ must be known by now. It advances only after a successful read, so a failed one
  // leaves the caller's position alone.
  HRESULT hr = MoveInner(position_);
  if (FAILED(hr)) return hr;
  uint32_t n = 0;
  hr = ReadInner(buf, len, &n);
  if (FAILED(hr)) return hr;
  position_ += n;
  if (got) *got = n;
  return hr;
}

// Reads the whole block, or up to the end of the file: a short read from the inner stream is
// continued, so that a short block always means the file ended there.
HRESULT ZQCachedFile::FillBlock(uint64_t blockStart, ZCacheBlock* block) {
  // The block must arrive with validLength 0, as Insert leaves it, because filling resumes at that
  // offset.
  HRESULT hr = MoveInner(blockStart);
  if (FAILED(hr)) return hr;
  while (block->validLength < blockSize_) {
    uint32_t n = 0;
    hr = ReadInner(block->data + block->validLength, blockSize_ - block->validLength, &n);
    if (FAILED(hr)) return hr;
    if (n == 0) break;
    block->validLength += std::min(n, blockSize_ - block->validLength);
  }
  return S_OK;
}

HRESULT ZQCachedFile::Open(const WCHAR* path, uint32_t flags) {
  if (!inner_) return E_FAIL;
  ResetCache();
  return inner_->Open(path, flags);
}

HRESULT ZQCachedFile::Read(void* buf, uint32_t len, uint32_t* got) {
  if (!inner_) return E_FAIL;
  if (!buf && len != 0) return E_INVALIDARG;
  if (len == 0) {
    if (got) *got = 0;
    return S_OK;
  }
  if (!EnsureCache()) return inner_->Read(buf, len, got);
  HRESULT hr = KnowPosition();
  if (SUCCEEDED(hr)) hr = KnowSize();
  if (FAILED(hr)) return hr;
  // Only a large request on a file bigger than the cache goes around it, since it would push out
  // many blocks; a file that fits is read through blocks whatever the length.
  if (size_ > capacity_ && len > largestCachedRequest_) return ReadDirect(buf, len, got);
  // Seek sets no upper limit, so the position may lie past the end; that reads as 0 bytes and
  // success.
  if (position_ >= size_) {
    if (got) *got = 0;
    return S_OK;
  }

  auto* out = static_cast<uint8_t*>(buf);
  const uint64_t wanted = std::min<uint64_t>(len, size_ - position_);
  uint64_t copied = 0;
  // With 4096-byte blocks, 4000 bytes from position 5000 start in block 4096 at offset 904, which
  // gives 3192 bytes; block 8192 gives the other 808.
  for (uint64_t blockStart = position_ & blockMask_; copied < wanted; blockStart += blockSize_) {
    ZCacheBlock* block = cache_->Lookup(blockStart);
    if (!block) {
      block = cache_->Insert(blockStart);
      // position_ has not moved yet, so the direct read starts the whole request over and
      // overwrites what was copied.
      if (!block) return ReadDirect(buf, len, got);
      hr = FillBlock(blockStart, block);
      if (FAILED(hr)) {
        // A partly filled block left in the cache would later pass for the end of the file.
        cache_->Remove(blockStart);
        return hr;
      }
    }
    const uint64_t offset = position_ + copied - blockStart;
    // The file may turn out shorter than size_ said, and offset can then lie beyond the bytes
    // held.
    if (offset >= block->validLength) break;
    const uint64_t n = std::min<uint64_t>(block->validLength - offset, wanted - copied);
    std::memcpy(out + copied, block->data + offset, n);
    copied += n;
    if (block->validLength < blockSize_) break;
  }
  position_ += copied;
  if (got) *got = static_cast<uint32_t>(copied);
  return S_OK;
}

HRESULT ZQCachedFile::Write(const void* buf, uint32_t len, uint32_t* written) {
  if (!inner_) return E_FAIL;
  if (!buf && len != 0) return E_INVALIDARG;
  // Seek with a cache only records position_, so the inner stream must be moved there or the data
  // would land at its old place.
  if (cache_ && position_ != kUnknown) {
    const HRESULT hr = MoveInner(position_);
    if (FAILED(hr)) return hr;
  }
  ResetCache();
  return inner_->Write(buf, len, written);
}

HRESULT ZQCachedFile::Seek(int32_t low, int32_t high, uint32_t origin, uint64_t* newPos) {
  if (!inner_) return E_FAIL;
  // Without a cache the inner file keeps the position itself; with one, nothing below moves the
  // stream.
  if (!cache_) return inner_->Seek(low, high, origin, newPos);
  const int64_t offset = JoinOffset(low, high);
  HRESULT hr = S_OK;
  int64_t base = 0;
  switch (origin) {
    case ZQFILE_BEGIN:
      break;
    case ZQFILE_CURRENT:
      hr = KnowPosition();
      base = static_cast<int64_t>(position_);
      break;
    case ZQFILE_END:
      // The size may not be known yet (nothing read since the last write or open).
      hr = KnowSize();
      base = static_cast<int64_t>(size_);
      break;
    default:
      return E_FAIL;
  }
  if (FAILED(hr)) return hr;
  int64_t target = 0;
  // Seeking -1200 from the end of a 1000-byte file gives -200 and fails, with position_ unchanged.
  if (base < 0 || __builtin_add_overflow(base, offset, &target) || target < 0) return E_FAIL;
  position_ = static_cast<uint64_t>(target);
  if (newPos) *newPos = position_;
  return S_OK;
}

HRESULT ZQCachedFile::GetPosition(uint64_t* pos) {
  if (!inner_) return E_FAIL;
  if (!cache_) return inner_->GetPosition(pos);
  if (!pos) return E_FAIL;
  const HRESULT hr = KnowPosition();
  if (SUCCEEDED(hr)) *pos = position_;
  return hr;
}

HRESULT ZQCachedFile::SetSize(uint32_t low, int32_t high, uint64_t* newSize) {
  if (!inner_) return E_FAIL;
  // Blocks beyond a new end, or short blocks that a longer file would fill, must not outlive the
  // change of size.
  ResetCache();
  return inner_->SetSize(low, high, newSize);
}

HRESULT ZQCachedFile::GetSize(uint64_t* size) {
  if (!inner_) return E_FAIL;
  if (!cache_) return inner_->GetSize(size);
  if (!size) return E_INVALIDARG;
  const HRESULT hr = KnowSize();
  if (SUCCEEDED(hr)) *size = size_;
  return hr;
}

// Write holds nothing back here, so there is no cached data to write out first.
HRESULT ZQCachedFile::Flush() { return inner_ ? inner_->Flush() : E_FAIL; }

HRESULT ZQCachedFile::ReadAt(uint32_t offsetLow, int32_t offsetHigh, void* buf, uint32_t len, uint32_t* got) {
  if (!inner_) return E_FAIL;
  // This moves the caller's position too: after success it stands behind the bytes read, not where
  // it was before.
  const HRESULT hr = Seek(static_cast<int32_t>(offsetLow), offsetHigh, ZQFILE_BEGIN, nullptr);
  if (FAILED(hr)) return hr;
  return Read(buf, len, got);
}

HRESULT ZQCachedFile::GetFileName(WCHAR* buf, uint32_t* len) { return inner_ ? inner_->GetFileName(buf, len) : E_FAIL; }
