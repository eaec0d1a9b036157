// Windows file times to Unix seconds, and version texts "a, b, c, d" to one number.
#pragma once

#include <cstdint>

#include "zqbw/base.h"

// ((high:low) - 116444736000000000) / 10000000, truncating toward zero; also stored in out when
// out is not NULL.
int64_t FileTimeToUnixSeconds(uint32_t low, uint32_t high, uint64_t* out);

// Adds a x 10000 + b x 100 + c of a text "a, b, c, ..." to *acc (the caller zeroes it). False when
// the text has fewer than three commas, the fields read so far already added, or for NULL
// arguments. The text comes from files under analysis, so every sum saturates instead of
// overflowing.
bool ParseVersionNumber(const WCHAR* text, int* acc);
