#include "platform/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// Every stored CRC of the tree is zlib's, so the folding paths (64 to 255 bytes take the narrow
// one, longer runs the wide one where the processor has it) must give zlib's values bit for bit.
uint32_t ZlibReference(const uint8_t* data, size_t length, uint32_t seed = 0) {
  return static_cast<uint32_t>(crc32(seed, data, static_cast<uInt>(length)));
}

std::vector<uint8_t> RandomBytes(size_t length) {
  std::mt19937 random(7);
  std::vector<uint8_t> bytes(length);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

const std::vector<uint8_t>& Pool() {
  static const std::vector<uint8_t> pool = RandomBytes((1u << 20) + 3 + 64);
  return pool;
}

struct LengthCase {
  size_t length;
  size_t offset;  // start within the pool: 0 is 16-byte aligned storage, odd values are not
};

class Crc32AgainstZlib : public testing::TestWithParam<LengthCase> {};

TEST_P(Crc32AgainstZlib, SameValueFromZeroAndFromASeed) {
  const uint8_t* data = Pool().data() + GetParam().offset;
  EXPECT_EQ(Crc32(data, GetParam().length), ZlibReference(data, GetParam().length));
  EXPECT_EQ(Crc32(data, GetParam().length, 0x12345678u), ZlibReference(data, GetParam().length, 0x12345678u));
}

std::vector<LengthCase> LengthCases() {
  std::vector<LengthCase> cases;
  for (size_t length : {0ul,   1ul,   15ul,  16ul,  17ul,  63ul,  64ul,  65ul,  79ul,   80ul,   127ul,
                        128ul, 129ul, 255ul, 256ul, 257ul, 320ul, 511ul, 512ul, 4095ul, 4096ul, (1ul << 20) + 3}) {
    for (size_t offset : {0ul, 1ul, 3ul, 8ul, 13ul}) cases.push_back({length, offset});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(LengthsAndStarts, Crc32AgainstZlib, testing::ValuesIn(LengthCases()), [](const auto& info) {
  return "len" + std::to_string(info.param.length) + "_at" + std::to_string(info.param.offset);
});

TEST(Crc32, ChainedCallsGiveTheValueOfOneCall) {
  const uint8_t* data = Pool().data() + 5;
  const size_t length = 100000;
  const uint32_t whole = ZlibReference(data, length);
  for (size_t split : {0ul, 1ul, 15ul, 16ul, 63ul, 64ul, 65ul, 256ul, 300ul, 4095ul, 50001ul, length}) {
    EXPECT_EQ(Crc32(data + split, length - split, Crc32(data, split)), whole) << "split at " << split;
  }
  // Many small pieces, each below the folding size, then large ones.
  uint32_t chained = 0;
  size_t done = 0;
  for (size_t piece = 1; done < length; piece = piece * 3 % 1000 + 1) {
    const size_t n = std::min(piece, length - done);
    chained = Crc32(data + done, n, chained);
    done += n;
  }
  EXPECT_EQ(chained, whole);
}

TEST(Crc32, KnownValues) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc32(check.data(), check.size()), 0xCBF43926u);
  const std::vector<uint8_t> zeros(4096, 0);
  EXPECT_EQ(Crc32(zeros.data(), zeros.size()), ZlibReference(zeros.data(), zeros.size()));
  const std::vector<uint8_t> ones(4096, 0xFF);
  EXPECT_EQ(Crc32(ones.data(), ones.size()), ZlibReference(ones.data(), ones.size()));
}

}  // namespace
