#include "common/zurf_scramble.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

// The key stream of seed 0x12345678 over zero bytes, worked out by hand from the format's
// constants: every writer and reader of stored containers and cloud bodies relies on these bytes.
TEST(ZurfScramble, KeyStreamOfAKnownSeed) {
  std::array<uint8_t, 8> bytes{};
  ZurfScramble(bytes.data(), bytes.size(), 0x12345678);
  EXPECT_EQ(bytes, (std::array<uint8_t, 8>{0xC6, 0x16, 0x5E, 0xF2, 0xD6, 0xE4, 0x44, 0x75}));
}

TEST(ZurfScramble, IsItsOwnInverse) {
  std::vector<uint8_t> plain(1000);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> bytes = plain;
  ZurfScramble(bytes.data(), bytes.size(), 0xCAFEBABE);
  EXPECT_NE(bytes, plain);
  ZurfScramble(bytes.data(), bytes.size(), 0xCAFEBABE);
  EXPECT_EQ(bytes, plain);
}

TEST(ZurfScramble, NullBufferOrZeroLengthDoesNothing) {
  ZurfScramble(nullptr, 16, 1);
  uint8_t byte = 0x5A;
  ZurfScramble(&byte, 0, 1);
  EXPECT_EQ(byte, 0x5A);
}

}  // namespace
