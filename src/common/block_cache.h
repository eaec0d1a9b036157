// An LRU cache of fixed-size, block-aligned pieces of one file. The slots live in one array and
// form two circular lists linked by 16-bit slot numbers: the blocks in use, most recent first, and
// the free slots. Each slot keeps how many bytes of its block were actually read, so a hit never
// returns bytes the file did not have when the block was filled.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "zqbw/base.h"

struct ZCacheBlock {
  uint8_t* data = nullptr;   // block-size bytes
  uint32_t validLength = 0;  // bytes of the file held, from the block start
};

class ZQFileBlockCache {
 public:
  static constexpr uint32_t kBlockGranule = 4096;
  static constexpr uint32_t kMostSlots = 0xFFFF;

  // blockSize is raised to a multiple of 4096; enough slots to hold capacity bytes (at most 65535).
  HRESULT Init(uint32_t capacity, uint32_t blockSize);

  uint32_t blockSize() const { return blockSize_; }
  uint32_t slotCount() const { return slotLimit_; }
  uint32_t blocksInUse() const { return used_; }

  // The cached block, now the most recently used; NULL when it is not cached.
  ZCacheBlock* Lookup(uint64_t blockStart);
  // A slot for the block (a free one, else the least recently used one's), now the most recently
  // used, with its valid length 0 for the caller to fill; NULL when no buffer can be had.
  ZCacheBlock* Insert(uint64_t blockStart);
  // Drops a block that could not be filled.
  void Remove(uint64_t blockStart);
  // Drops every block; the buffers stay for reuse.
  void Clear();

 private:
  static constexpr uint16_t kNoSlot = 0xFFFF;
  using Index = std::map<uint64_t, uint16_t>;

  struct Slot : ZCacheBlock {
    uint16_t prev = kNoSlot;
    uint16_t next = kNoSlot;
    std::unique_ptr<uint8_t[]> buffer;
    Index::iterator entry;
  };

  // The circular list whose first slot is head.
  void PushFront(uint16_t& head, uint16_t slot);
  void Unlink(uint16_t& head, uint16_t slot);
  void Free(uint16_t slot);
  uint16_t TakeSlot(uint64_t blockStart);

  uint32_t blockSize_ = kBlockGranule;
  Index index_;
  std::vector<Slot> slots_;  // grows up to slotLimit_ within its reserved room
  uint16_t slotLimit_ = 0;
  uint16_t used_ = 0;
  uint16_t mostRecent_ = kNoSlot;
  uint16_t firstFree_ = kNoSlot;
};
