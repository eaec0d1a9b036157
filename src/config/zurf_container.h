// The "ZURF" container of the configuration file "zqbwdt.ini": a 32-byte header and a payload
// scrambled with ZurfScramble. Deployed files have this layout, bit for bit.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/byte_reader.h"
#include "zqbw/base.h"

constexpr uint32_t kZurfRequestTag = 0xAE110100;
constexpr uint32_t kZurfMagic = 0x4652555A;  // "ZURF" read as a little-endian word
constexpr uint32_t kZurfVersion = 0xAE120100;
constexpr uint32_t kZurfHeaderSize = 32;

// Both CRC-32 values of the header run from this seed, not from 0.
constexpr uint32_t kZurfCrcSeed = kZurfMagic;

// Words A, B and C of the header: carried for the caller, not interpreted.
struct ZurfWords {
  uint32_t a = 0;
  uint32_t b = 0;
  uint32_t c = 0;
};

struct ZurfContainerRequest {
  uint32_t tag = kZurfRequestTag;
  IUnknown* stream = nullptr;  // must answer IZQFile
  // Outputs, set only on success.
  std::vector<uint8_t> payload;
  ZurfWords words;
};

// E_INVALIDARG for a null request, a wrong tag or a null stream; E_FAIL (one log line with the
// reason) for a container that is short, has a wrong magic or version, claims a payload larger
// than the file or fails either CRC; S_OK with the plain payload and the words.
HRESULT LoadZurfContainer(ZurfContainerRequest* request);

// The container of payload, as a deployment writes "zqbwdt.ini".
std::vector<uint8_t> BuildZurfContainer(ByteView payload, const ZurfWords& words = {});
