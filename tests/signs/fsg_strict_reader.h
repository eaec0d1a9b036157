// An fsg reader written apart from the engine's, strict about every byte the format fixes, so that
// a file the builder wrote is checked against the format rather than against the engine's reader.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Checks a sign file held in memory from front to back: header, CRC, section preamble, sixteen
// descriptor words, then the bucket table, which leads to the entries and their SignIDs. The parse
// stops at the first mismatch and returns a short text for it, leaving in the output what it had
// stored by then. Records are appended, so the caller passes a fresh StrictFsgFile.
struct StrictFsgRecord {
  uint32_t value1;
  uint8_t type;
  uint8_t pos2;
  uint32_t value2;
  uint32_t signId;
  bool operator==(const StrictFsgRecord&) const = default;
};

struct StrictFsgFile {
  uint32_t date = 0;
  uint16_t build = 0;
  uint32_t crc = 0;
  uint32_t typeMask = 0;
  std::vector<StrictFsgRecord> records;  // in file order
};

// Empty text when the bytes are a well-formed fsg file, else what is wrong with them.
inline std::string ParseStrictFsg(const std::vector<uint8_t>& b, StrictFsgFile& out) {
  // Low byte first and without a bounds check, so the size test has to come before the first read.
  auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  };
  auto u16 = [&](size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); };
  if (b.size() < 262264) return "shorter than an empty file";
  if (std::memcmp(b.data(), "ZURfszqg", 8) != 0) return "magic";
  if (u32(8) != 0x10000) return "format";
  out.date = u32(12);
  out.build = u16(16);
  if (u16(18) != 0) return "header word at 18";
  out.crc = u32(20);
  const uint32_t n = u32(24);
  // The 64-bit product keeps a huge count from wrapping round to a plausible size. A record takes
  // 8 bytes of entry and 4 of SignID, so 3 records give 262300.
  if (b.size() != 262264 + 12ull * n) return "file size does not match the count";
  if (u32(28) != 262232 + 12 * n) return "size field";
  if (crc32(0, b.data() + 32, static_cast<uInt>(b.size() - 32)) != out.crc) return "CRC";
  if (std::memcmp(b.data() + 32, "fsfz", 4) != 0) return "tag";
  if (u32(36) != 0 || u32(40) != n || u32(44) != 0 || u32(48) != 0) return "section preamble";
  out.typeMask = u32(52);
  // Four groups of offset, byte length, element size and count. For n = 3 the entries are 262264,
  // 24, 8, 3 and the SignIDs 262288, 12, 4, 3.
  const uint32_t expected[16] = {120,   262144, 4, 65536,           262264, 8 * n, 8, n, 262264 + 8 * n,
                                 4 * n, 4,      n, 262264 + 12 * n, 0,      20,    0};
  for (int i = 0; i < 16; ++i) {
    if (u32(56 + 4 * i) != expected[i]) return "descriptor word " + std::to_string(i);
  }
  uint32_t mask = 0;
  uint32_t entry = 0;
  for (uint32_t bucket = 0; bucket < 65536; ++bucket) {
    const uint32_t start = u32(120 + 4 * bucket);
    const uint32_t end = bucket == 65535 ? n : u32(120 + 4 * (bucket + 1));
    // Each bucket must begin where the one before ended, so an empty bucket repeats the running
    // entry number.
    if (start != entry || end < start || end > n) return "bucket start " + std::to_string(bucket);
    for (; entry < end; ++entry) {
      const size_t at = 262264 + 8 * entry;
      // An entry stores just the low half of value1: bucket 0x1234 with a stored 0x5678 gives
      // 0x12345678.
      StrictFsgRecord r{bucket << 16 | u16(at), b[at + 2], b[at + 3], u32(at + 4), u32(262264 + 8 * n + 4 * entry)};
      if (!out.records.empty()) {
        const StrictFsgRecord& p = out.records.back();
        const bool ascending = p.value1 != r.value1 ? p.value1 < r.value1
                               : p.type != r.type   ? p.type < r.type
                               : p.pos2 != r.pos2   ? p.pos2 < r.pos2
                                                    : p.value2 < r.value2;
        if (!ascending) return "records not strictly ascending at " + std::to_string(entry);
      }
      // Type 9 with pos2 3 sets 0x200 and 0x80000, so a file of such records has the mask 0x80200.
      mask |= (1u << (r.type & 31)) | (0x10000u << (r.pos2 & 31));
      out.records.push_back(r);
    }
  }
  if (entry != n) return "bucket table does not cover every entry";
  if (mask != out.typeMask) return "type mask";
  return {};
}
