/*
 * Hands out copies of blocks and keeps their addresses in a set under one mutex, so Free releases
 * an address still in that set and refuses NULL, a stranger or a second call.
 */
#include "cloud/query_extra_blocks.h"

#include "cloud/net_result_extra.h"

ZQueryExtraBlocks::~ZQueryExtraBlocks() {
  for (const void* block : blocks_) FreeNetResultExtra(static_cast<NetResultExtra*>(const_cast<void*>(block)));
}

NetResultExtra* ZQueryExtraBlocks::Copy(const NetResultExtra* block) {
  NetResultExtra* copy = CopyNetResultExtra(block);
  if (!copy) return nullptr;
  std::lock_guard<std::mutex> guard(lock_);
  blocks_.insert(copy);
  return copy;
}

bool ZQueryExtraBlocks::Free(const void* block) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!block || blocks_.erase(block) == 0) return false;
  }
  // The erase has already claimed this block for one caller, so the release needs no lock.
  FreeNetResultExtra(static_cast<NetResultExtra*>(const_cast<void*>(block)));
  return true;
}

size_t ZQueryExtraBlocks::size() const {
  std::lock_guard<std::mutex> guard(lock_);
  return blocks_.size();
}
