#include "platform/crc32.h"

#include <zlib.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// zlib takes a 32-bit length; larger buffers are fed in pieces.
uint32_t ZlibCrc32(const uint8_t* bytes, size_t length, uint32_t seed) {
  uLong crc = seed;
  while (length > 0) {
    const uInt piece = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
    crc = crc32(crc, bytes, piece);
    bytes += piece;
    length -= piece;
  }
  return static_cast<uint32_t>(crc);
}

#if defined(__x86_64__)

// Carry-less multiplication folding of the reflected polynomial 0xEDB88320: 128-bit lanes of the
// data are carried forward over the distance a pair of constants stands for (x^(d+32) and
// x^(d-32) modulo the polynomial, bit-reflected) and added to the data there, until one lane is
// left; that lane is reduced to 32 bits (Barrett). The folders take the inverted running CRC and
// a length that is a multiple of 16, and give the inverted CRC after the data.

// Below these the folding does not pay for its set-up.
constexpr size_t kFoldMinimum = 64;
constexpr size_t kWideFoldMinimum = 256;

constexpr uint64_t kFold128Low = 0x01751997d0, kFold128High = 0x00ccaa009e;
constexpr uint64_t kFold512Low = 0x0154442bd4, kFold512High = 0x01c6e41596;
constexpr uint64_t kFold2048Low = 0x011542778a, kFold2048High = 0x01322d1430;
constexpr uint64_t kFold64 = 0x0163cd6124;
constexpr uint64_t kBarrettPolynomial = 0x01db710641, kBarrettQuotient = 0x01f7011641;

#define ZQBW_FOLD_TARGET __attribute__((target("pclmul,sse2")))
#define ZQBW_WIDE_FOLD_TARGET __attribute__((target("pclmul,sse2,avx512f,vpclmulqdq")))

ZQBW_FOLD_TARGET inline __m128i Load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// One lane carried forward over the constants' distance, added to next.
ZQBW_FOLD_TARGET inline __m128i Fold(__m128i lane, __m128i constants, __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// Folds the remaining 16-byte blocks into the last lane and reduces it to the CRC.
ZQBW_FOLD_TARGET uint32_t FinishFold(__m128i lane, const uint8_t* data, size_t length) {
  __m128i k = _mm_set_epi64x(kFold128High, kFold128Low);
  for (; length >= 16; data += 16, length -= 16) lane = Fold(lane, k, Load(data));
  // 128 bits to 64.
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  __m128i x = _mm_xor_si128(_mm_srli_si128(lane, 8), _mm_clmulepi64_si128(lane, k, 0x10));
  k = _mm_set_epi64x(0, kFold64);
  x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k, 0x00), _mm_srli_si128(x, 4));
  // 64 bits to 32.
  k = _mm_set_epi64x(kBarrettQuotient, kBarrettPolynomial);
  __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), k, 0x10), low32);
  t = _mm_clmulepi64_si128(t, k, 0x00);
  x = _mm_xor_si128(x, t);
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)));
}

// Four lanes, 64 bytes a step; length at least kFoldMinimum.
ZQBW_FOLD_TARGET uint32_t FoldCrc32(const uint8_t* data, size_t length, uint32_t state) {
  __m128i x1 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x2 = Load(data + 16);
  __m128i x3 = Load(data + 32);
  __m128i x4 = Load(data + 48);
  const __m128i k512 = _mm_set_epi64x(kFold512High, kFold512Low);
  for (data += 64, length -= 64; length >= 64; data += 64, length -= 64) {
    x1 = Fold(x1, k512, Load(data));
    x2 = Fold(x2, k512, Load(data + 16));
    x3 = Fold(x3, k512, Load(data + 32));
    x4 = Fold(x4, k512, Load(data + 48));
  }
  const __m128i k128 = _mm_set_epi64x(kFold128High, kFold128Low);
  return FinishFold(Fold(Fold(Fold(x1, k128, x2), k128, x3), k128, x4), data, length);
}

ZQBW_WIDE_FOLD_TARGET inline __m512i WideLoad(const uint8_t* at) { return _mm512_loadu_si512(at); }

// Four lanes at once.
ZQBW_WIDE_FOLD_TARGET inline __m512i WideFold(__m512i lanes, __m512i constants, __m512i next) {
  const __m512i low = _mm512_clmulepi64_epi128(lanes, constants, 0x00);
  const __m512i high = _mm512_clmulepi64_epi128(lanes, constants, 0x11);
  return _mm512_ternarylogic_epi64(low, high, next, 0x96);  // low ^ high ^ next
}

// Sixteen lanes in four 512-bit registers, 256 bytes a step; length at least kWideFoldMinimum.
ZQBW_WIDE_FOLD_TARGET uint32_t WideFoldCrc32(const uint8_t* data, size_t length, uint32_t state) {
  __m512i z0 = _mm512_xor_si512(WideLoad(data), _mm512_set_epi64(0, 0, 0, 0, 0, 0, 0, state));
  __m512i z1 = WideLoad(data + 64);
  __m512i z2 = WideLoad(data + 128);
  __m512i z3 = WideLoad(data + 192);
  const __m512i k2048 = _mm512_set_epi64(kFold2048High, kFold2048Low, kFold2048High, kFold2048Low, kFold2048High,
                                         kFold2048Low, kFold2048High, kFold2048Low);
  for (data += 256, length -= 256; length >= 256; data += 256, length -= 256) {
    z0 = WideFold(z0, k2048, WideLoad(data));
    z1 = WideFold(z1, k2048, WideLoad(data + 64));
    z2 = WideFold(z2, k2048, WideLoad(data + 128));
    z3 = WideFold(z3, k2048, WideLoad(data + 192));
  }
  const __m512i k512 = _mm512_set_epi64(kFold512High, kFold512Low, kFold512High, kFold512Low, kFold512High, kFold512Low,
                                        kFold512High, kFold512Low);
  z0 = WideFold(WideFold(WideFold(z0, k512, z1), k512, z2), k512, z3);
  for (; length >= 64; data += 64, length -= 64) z0 = WideFold(z0, k512, WideLoad(data));
  const __m128i k128 = _mm_set_epi64x(kFold128High, kFold128Low);
  alignas(64) uint8_t lanes[64];
  _mm512_store_si512(lanes, z0);
  __m128i lane = Fold(Fold(Fold(Load(lanes), k128, Load(lanes + 16)), k128, Load(lanes + 32)), k128, Load(lanes + 48));
  return FinishFold(lane, data, length);
}

bool CanFold() {
  static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return supported;
}

bool CanFoldWide() {
  static const bool supported = CanFold() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("vpclmulqdq");
  return supported;
}

#endif

}  // namespace

uint32_t Crc32(const void* data, size_t length, uint32_t seed) {
  const auto* bytes = static_cast<const uint8_t*>(data);
#if defined(__x86_64__)
  if (length >= kFoldMinimum && CanFold()) {
    const size_t folded = length & ~size_t{15};
    seed = ~(folded >= kWideFoldMinimum && CanFoldWide() ? WideFoldCrc32(bytes, folded, ~seed)
                                                         : FoldCrc32(bytes, folded, ~seed));
    bytes += folded;
    length -= folded;
  }
#endif
  return ZlibCrc32(bytes, length, seed);
}
