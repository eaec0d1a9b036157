// Test peers of the configuration: a container writer of the tests' own (so a reader fault and a
// writer fault cannot cancel out), and a remote control whose announcements the test sets.
#pragma once

#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/zurf_scramble.h"
#include "platform/hresult.h"
#include "zqbw/izqbw_remote_ctrl.h"

// Damage a test container can carry.
struct ZurfDamage {
  uint32_t magic = 0x4652555A;  // "ZURF"
  uint32_t version = 0xAE120100;
  int64_t sizeDelta = 0;         // added to the true payload size in the header
  uint32_t storedCrcXor = 0;     // flips bits of the stored (scrambled) CRC
  bool seedMismatch = false;     // seed is not the CRC of the plain payload, stored CRC still right
  size_t truncateTo = SIZE_MAX;  // cut the file
};

inline uint32_t TestCrc(const std::vector<uint8_t>& bytes) {
  // The container's CRCs start from the magic word, not from zlib's usual 0.
  return static_cast<uint32_t>(crc32(0x4652555A, bytes.data(), static_cast<uInt>(bytes.size())));
}

inline std::vector<uint8_t> TestZurfContainer(std::string_view plain, const ZurfDamage& damage = {}, uint32_t wordA = 0,
                                              uint32_t wordB = 0, uint32_t wordC = 0) {
  std::vector<uint8_t> payload(plain.begin(), plain.end());
  uint32_t seed = TestCrc(payload);
  if (damage.seedMismatch) seed ^= 0x01010101;
  ZurfScramble(payload.data(), payload.size(), seed);
  const uint32_t stored = TestCrc(payload) ^ damage.storedCrcXor;
  std::vector<uint8_t> out;
  auto put = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(damage.magic);
  put(damage.version);
  put(wordA);
  put(wordB);
  put(wordC);
  put(static_cast<uint32_t>(static_cast<int64_t>(payload.size()) + damage.sizeDelta));
  put(seed);
  put(stored);
  out.insert(out.end(), payload.begin(), payload.end());
  if (damage.truncateTo < out.size()) out.resize(damage.truncateTo);
  return out;
}

inline void WriteTestCfgFile(const std::string& path, std::string_view xml) {
  const std::vector<uint8_t> bytes = TestZurfContainer(xml);
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The remote control the configuration finds through the component factory in these tests.
class FakeRemoteCtrl final : public IZQBWRemoteCtrl {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = static_cast<IZQBWRemoteCtrl*>(this);
    return S_OK;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT Init() override { return S_OK; }
  HRESULT UnInit() override { return S_OK; }
  HRESULT GetCtrlVersion(int product, int* v) override { return GetCtrlVersionEx(product, v, nullptr); }
  HRESULT GetCtrlVersionEx(int product, int* v, int* delay) override {
    ++queries;
    if (product != 1) return E_FAIL;
    *v = version;
    if (delay) *delay = delaySeconds;
    return S_OK;
  }

  std::atomic<int> version{0};
  std::atomic<int> delaySeconds{0};
  std::atomic<int> queries{0};
};
