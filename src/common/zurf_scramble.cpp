/*
 * Advances a 64-bit state once per byte and XORs part of it, together with one seed byte, into the
 * buffer.
 */
#include "common/zurf_scramble.h"

#include "common/fixed_values.h"

void ZurfScramble(void* buffer, size_t length, uint32_t seed) {
  if (!buffer || !length) return;
  auto* bytes = static_cast<uint8_t*>(buffer);
  uint64_t state = seed;
  for (size_t i = 0; i < length; ++i) {
    state = state * kScrambleMultiplier + kScrambleAddend;
    // The seed's bytes repeat every four positions, lowest first: 0x11223344 gives 0x44, 0x33,
    // 0x22, 0x11, then 0x44 again.
    const uint8_t seedByte = static_cast<uint8_t>(seed >> (8 * (i % 4)));
    bytes[i] ^= static_cast<uint8_t>(state >> kScrambleShift) ^ seedByte;
  }
}
