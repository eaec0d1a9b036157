// The extra blocks a cloud query puts into results. They belong to the query's caller, who frees
// them through FreeBuffer after the callbacks; a block a record owns itself (a stored ticket, a
// copy) is never one of them, so freeing every result's block through here frees nothing twice.
#pragma once

#include <mutex>
#include <set>

#include "zqbw/net_detect.h"

class ZQueryExtraBlocks {
 public:
  ZQueryExtraBlocks() = default;
  // Frees the blocks no caller freed.
  ~ZQueryExtraBlocks();
  ZQueryExtraBlocks(const ZQueryExtraBlocks&) = delete;
  ZQueryExtraBlocks& operator=(const ZQueryExtraBlocks&) = delete;

  // A copy of block that belongs to the query; NULL for NULL.
  NetResultExtra* Copy(const NetResultExtra* block);
  // True when block was one of the query's blocks (it is freed); anything else is left alone.
  bool Free(const void* block);
  size_t size() const;

 private:
  mutable std::mutex lock_;
  std::set<const void*> blocks_;
};
