// A stream that serves reads of another stream from a block cache. Analysis reads the same small
// regions of a file many times; whole-file reads of large files bypass the cache so that they do
// not flush it. Writes go straight through and drop the cache. The inner stream is this stream's
// own: nobody else may move it while it is attached.
#pragma once

#include <memory>

#include "common/block_cache.h"
#include "com/com_object.h"
#include "platform/ref_ptr.h"
#include "zqbw/izqfile.h"

class ZQCachedFile final : public IZQFile {
 public:
  static constexpr uint32_t kDefaultBlockSize = 4096;
  static constexpr uint32_t kDefaultRequestBlocks = 32;
  static constexpr uint32_t kDefaultCapacity = 0x400000;

  ZQCachedFile() = default;
  ZQCachedFile(const ZQCachedFile&) = delete;
  ZQCachedFile& operator=(const ZQCachedFile&) = delete;

  // Out-of-range settings take the defaults: block size 4096..0x10000 (raised to a multiple of
  // 4096), ratio 1..64 blocks per cached request, capacity 0x80000..0xA00000 bytes. NULL inner
  // changes nothing.
  void Attach(IZQFile* inner, uint32_t blockSize, uint32_t ratio, uint32_t capacity);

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
  static constexpr uint64_t kUnknown = ~uint64_t{0};

  // Forgets the position, the size and every cached block.
  void ResetCache();
  bool EnsureCache();
  HRESULT KnowPosition();
  HRESULT KnowSize();
  HRESULT MoveInner(uint64_t offset);
  // An inner read that keeps track of where the inner stream stands.
  HRESULT ReadInner(void* buf, uint32_t len, uint32_t* got);
  HRESULT ReadDirect(void* buf, uint32_t len, uint32_t* got);
  HRESULT FillBlock(uint64_t blockStart, ZCacheBlock* block);

  ZRefPtr<IZQFile> inner_;
  std::unique_ptr<ZQFileBlockCache> cache_;
  uint64_t size_ = kUnknown;
  uint64_t position_ = kUnknown;
  // Where this stream last left the inner stream; the inner stream belongs to this stream.
  uint64_t innerPosition_ = kUnknown;
  uint64_t blockMask_ = ~uint64_t{kDefaultBlockSize - 1};
  uint32_t blockSize_ = kDefaultBlockSize;
  uint32_t largestCachedRequest_ = kDefaultRequestBlocks * kDefaultBlockSize;
  uint32_t capacity_ = kDefaultCapacity;
};
