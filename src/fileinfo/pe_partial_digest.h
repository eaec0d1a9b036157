// The partial digest of large PE images: the MD5 of twelve CRC-32 values, each taken from one
// characteristic region. The cloud and stored records compare it with digests computed elsewhere,
// so the regions, their order and lengths (including the one that stops before the last byte)
// are fixed.
#pragma once

#include <cstdint>

#include "fileinfo/pe_hash.h"
#include "fileinfo/pe_reader.h"

class ZPEPartialDigest {
 public:
  ZPEPartialDigest() = default;
  ~ZPEPartialDigest() { Close(); }
  ZPEPartialDigest(const ZPEPartialDigest&) = delete;
  ZPEPartialDigest& operator=(const ZPEPartialDigest&) = delete;

  // -1 (and closed) for a null stream, an already open object or a stream the PE reader refuses.
  int Open(IZQFile* stream);
  // -1 when not open or digest is null; otherwise 0 whatever the regions gave.
  int Calc(uint8_t digest[16]);
  void Close();

 private:
  uint32_t RegionCrc(int64_t start, uint32_t length);
  uint32_t RegionCrc(int32_t regionType, uint32_t length);
  uint32_t CrcAtPosition(uint32_t length);

  ZPEReader reader_;
  bool opened_ = false;
};
