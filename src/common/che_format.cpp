/*
 * Packs and unpacks the two record layouts field by field. Each Read takes as many bytes as its
 * Write fills, 24 or 32, so consecutive records stay aligned.
 */
#include "common/che_format.h"

#include <cstring>

int64_t CheValueTime(const CheValue& value) {
  uint64_t time = 0;
  ByteView(value.data(), value.size()).ReadU64(0, time);
  return static_cast<int64_t>(time);
}

void SetCheValueTime(CheValue& value, int64_t seconds) {
  const auto bits = static_cast<uint64_t>(seconds);
  // Lowest byte first on every host: 258 (0x102) becomes 02 01 and six zero bytes. Bytes 8 to 15
  // are left alone.
  for (size_t i = 0; i < 8; ++i) value[i] = static_cast<uint8_t>(bits >> (8 * i));
}

void CheRecord24::Read(ByteCursor& in, Key& key, CheValue& value) {
  key = in.U32();
  in.Skip(4);
  in.Bytes(value.data(), value.size());
}

void CheRecord24::Write(uint8_t* out, const Key& key, const CheValue& value) {
  StoreU32(out, key);
  StoreU32(out + 4, 0);
  std::memcpy(out + 8, value.data(), value.size());
}

void CheRecord32::Read(ByteCursor& in, Key& key, CheValue& value) {
  in.Bytes(key.bytes, sizeof key.bytes);
  in.Bytes(value.data(), value.size());
}

void CheRecord32::Write(uint8_t* out, const Key& key, const CheValue& value) {
  std::memcpy(out, key.bytes, sizeof key.bytes);
  std::memcpy(out + 16, value.data(), value.size());
}
