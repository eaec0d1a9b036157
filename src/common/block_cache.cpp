/*
 * Maps block start offsets to numbered slots and evicts the least recently used block once the
 * slots run out. A slot in use is linked in recency order and found through the index; a freed one
 * waits on the free list and keeps its buffer. Init must succeed before Insert hands anything out,
 * and the room reserved there keeps block pointers from moving as slots are added.
 */
#include "common/block_cache.h"

#include <algorithm>
#include <new>

#include "platform/hresult.h"

HRESULT ZQFileBlockCache::Init(uint32_t capacity, uint32_t blockSize) {
  // 5000 bytes become 2 granules, 8192; a size of 0 becomes one granule. The 64-bit sum cannot
  // wrap, and a result over 32 bits is refused.
  const uint64_t granules = (std::max<uint64_t>(blockSize, 1) + kBlockGranule - 1) / kBlockGranule;
  if (granules * kBlockGranule > UINT32_MAX) return E_INVALIDARG;
  blockSize_ = static_cast<uint32_t>(granules * kBlockGranule);
  // At most 65535 slots keeps slot numbers at 65534 or below, clear of kNoSlot.
  const uint64_t count = std::clamp<uint64_t>((uint64_t{capacity} + blockSize_ - 1) / blockSize_, 1, kMostSlots);
  index_.clear();
  slots_.clear();
  slotLimit_ = 0;
  // Room for every slot now, so that a block handed out never moves; the slots themselves are
  // made when first needed, as most files fill only a few of them.
  try {
    slots_.reserve(count);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  slotLimit_ = static_cast<uint16_t>(count);
  used_ = 0;
  mostRecent_ = kNoSlot;
  firstFree_ = kNoSlot;
  return S_OK;
}

// The head's prev is the list's last slot, so both ends are reached without a walk.
void ZQFileBlockCache::PushFront(uint16_t& head, uint16_t slot) {
  Slot& s = slots_[slot];
  if (head == kNoSlot) {
    s.prev = s.next = slot;
  } else {
    Slot& first = slots_[head];
    s.next = head;
    s.prev = first.prev;
    slots_[first.prev].next = slot;
    first.prev = slot;
  }
  head = slot;
}

void ZQFileBlockCache::Unlink(uint16_t& head, uint16_t slot) {
  Slot& s = slots_[slot];
  if (s.next == slot) {
    head = kNoSlot;
  } else {
    slots_[s.prev].next = s.next;
    slots_[s.next].prev = s.prev;
    if (head == slot) head = s.next;
  }
  s.prev = s.next = kNoSlot;
}

void ZQFileBlockCache::Free(uint16_t slot) {
  Unlink(mostRecent_, slot);
  index_.erase(slots_[slot].entry);
  slots_[slot].validLength = 0;
  --used_;
  PushFront(firstFree_, slot);
}

ZCacheBlock* ZQFileBlockCache::Lookup(uint64_t blockStart) {
  const auto it = index_.find(blockStart);
  if (it == index_.end() || !slots_[it->second].data) return nullptr;
  const uint16_t slot = it->second;
  if (mostRecent_ != slot) {
    Unlink(mostRecent_, slot);
    PushFront(mostRecent_, slot);
  }
  return &slots_[slot];
}

// A free slot, else a new one while there is room, else the least recently used one, re-keyed to blockStart; its index
// node is reused so that eviction does not allocate.
uint16_t ZQFileBlockCache::TakeSlot(uint64_t blockStart) {
  if (firstFree_ != kNoSlot) {
    const uint16_t slot = firstFree_;
    // The index node comes first: if it cannot be allocated, the slot is still on the free list.
    try {
      slots_[slot].entry = index_.emplace(blockStart, slot).first;
    } catch (const std::bad_alloc&) {
      return kNoSlot;
    }
    Unlink(firstFree_, slot);
    ++used_;
    return slot;
  }
  if (slots_.size() < slotLimit_) {
    const auto slot = static_cast<uint16_t>(slots_.size());
    slots_.emplace_back();
    try {
      slots_[slot].entry = index_.emplace(blockStart, slot).first;
    } catch (const std::bad_alloc&) {
      // The slot already exists in the array, so it joins the free list rather than being lost.
      PushFront(firstFree_, slot);
      return kNoSlot;
    }
    ++used_;
    return slot;
  }
  // Here every slot is in use, so the head's prev is the least recently used one. used_ stays as
  // it is, since one block replaces another.
  const uint16_t slot = slots_[mostRecent_].prev;
  Unlink(mostRecent_, slot);
  auto node = index_.extract(slots_[slot].entry);
  node.key() = blockStart;
  slots_[slot].entry = index_.insert(std::move(node)).position;
  return slot;
}

ZCacheBlock* ZQFileBlockCache::Insert(uint64_t blockStart) {
  if (slotLimit_ == 0) return nullptr;
  uint16_t slot;
  if (const auto it = index_.find(blockStart); it != index_.end()) {
    slot = it->second;
    Unlink(mostRecent_, slot);
  } else {
    slot = TakeSlot(blockStart);
    if (slot == kNoSlot) return nullptr;
  }
  PushFront(mostRecent_, slot);
  Slot& s = slots_[slot];
  s.validLength = 0;
  if (!s.buffer) {
    s.buffer.reset(new (std::nothrow) uint8_t[blockSize_]);
    s.data = s.buffer.get();
    if (!s.data) {
      Free(slot);
      return nullptr;
    }
  }
  return &s;
}

void ZQFileBlockCache::Remove(uint64_t blockStart) {
  const auto it = index_.find(blockStart);
  if (it != index_.end()) Free(it->second);
}

// Free unlinks the head, which moves mostRecent_ on until the list is empty.
void ZQFileBlockCache::Clear() {
  while (mostRecent_ != kNoSlot) Free(mostRecent_);
}
