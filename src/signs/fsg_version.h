// Sign-file versions: a packed date and a build, or the decimal YYYYMMDDNN that packages, logs and
// the sign servers use.
#pragma once

#include <cstdint>

constexpr uint32_t PackDate(uint32_t year, uint32_t month, uint32_t day) {
  return (year << 16) | ((month & 0xFF) << 8) | (day & 0xFF);
}

// year x 1000000 + month x 10000 + day x 100 + (build & 0xFF), in unsigned 32-bit arithmetic.
constexpr uint32_t PackedVersionToDecimal(uint32_t date, uint32_t build) {
  return (date >> 16) * 1000000u + ((date >> 8) & 0xFF) * 10000u + (date & 0xFF) * 100u + (build & 0xFF);
}

struct FsgVersion {
  uint32_t date;
  uint16_t build;
};

constexpr FsgVersion DecimalToPackedDate(uint32_t version) {
  const uint32_t date =
      ((version / 1000000) << 16) | (((version % 1000000) / 10000 & 0xFF) << 8) | ((version % 10000) / 100 & 0xFF);
  return FsgVersion{date, static_cast<uint16_t>(version % 100)};
}

// Today's local date, packed.
uint32_t TodayPackedDate();
