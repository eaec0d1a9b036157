/*
 * Packs up to two texts behind a fixed header in one allocation and reads them back through
 * offsets stored in that header. The offsets count from the block's start, so a block can be
 * copied byte for byte. Blocks come from calloc and must go back through FreeNetResultExtra.
 */
#include "cloud/net_result_extra.h"

#include <cstdlib>
#include <cstring>

namespace {

// Zeroed storage of size bytes for a block; NULL when memory runs out.
NetResultExtra* AllocateExtra(size_t size) { return static_cast<NetResultExtra*>(std::calloc(1, size)); }

uint8_t* BlockBytes(NetResultExtra* block) { return reinterpret_cast<uint8_t*>(block); }
const uint8_t* BlockBytes(const NetResultExtra* block) { return reinterpret_cast<const uint8_t*>(block); }

// The text at offset of size bytes (its NUL included), checked against the block's own size.
std::string_view BlockText(const NetResultExtra* block, uint32_t offset, uint32_t size) {
  if (!block || size == 0 || offset < sizeof(NetResultExtra)) return {};
  // Testing offset first keeps totalSize - offset from wrapping below zero. With totalSize 100,
  // offset 90 and size 11 the text is refused, as 10 bytes remain.
  if (offset > block->totalSize || size > block->totalSize - offset) return {};
  const char* text = reinterpret_cast<const char*>(BlockBytes(block) + offset);
  return std::string_view(text, strnlen(text, size));
}

}  // namespace

void NetResultExtraFree::operator()(NetResultExtra* block) const { FreeNetResultExtra(block); }

NetResultExtra* NewAnswerExtra(std::string_view ticket, std::string_view virusName) {
  if (ticket.empty() && virusName.empty()) return nullptr;
  // Both sizes count a NUL that calloc has already written, so the copies below move just the
  // characters. Ticket "abc" and name "XY" give sizes 4 and 3, the name at header + 4 and a total
  // of header + 7.
  const uint32_t ticketSize = ticket.empty() ? 0 : static_cast<uint32_t>(ticket.size() + 1);
  const uint32_t nameSize = virusName.empty() ? 0 : static_cast<uint32_t>(virusName.size() + 1);
  const size_t total = sizeof(NetResultExtra) + ticketSize + nameSize;
  NetResultExtra* block = AllocateExtra(total);
  if (!block) return nullptr;
  block->fromAnswer = 1;
  block->totalSize = static_cast<uint32_t>(total);
  if (ticketSize) {
    block->ticketSize = ticketSize;
    block->ticketOffset = sizeof(NetResultExtra);
    std::memcpy(BlockBytes(block) + block->ticketOffset, ticket.data(), ticket.size());
  }
  if (nameSize) {
    block->virusNameSize = nameSize;
    block->virusNameOffset = sizeof(NetResultExtra) + ticketSize;
    std::memcpy(BlockBytes(block) + block->virusNameOffset, virusName.data(), virusName.size());
  }
  return block;
}

NetResultExtra* NewTicketExtra(std::string_view ticket) {
  if (ticket.empty()) return nullptr;
  NetResultExtra* block = NewAnswerExtra(ticket, {});
  if (block) block->fromAnswer = 0;
  return block;
}

NetResultExtra* CopyNetResultExtra(const NetResultExtra* block) {
  // A total below the header size is refused too, since the copy would lack fields its readers
  // use.
  if (!block || block->totalSize < sizeof(NetResultExtra)) return nullptr;
  NetResultExtra* copy = AllocateExtra(block->totalSize);
  if (copy) std::memcpy(copy, block, block->totalSize);
  return copy;
}

void FreeNetResultExtra(NetResultExtra* block) { std::free(block); }

std::string_view ExtraTicket(const NetResultExtra* block) {
  return block ? BlockText(block, block->ticketOffset, block->ticketSize) : std::string_view();
}

std::string_view ExtraVirusName(const NetResultExtra* block) {
  return block ? BlockText(block, block->virusNameOffset, block->virusNameSize) : std::string_view();
}
