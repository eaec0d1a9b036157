// The machine id (the client id text) and the numbers derived from it that gate rollouts.
#pragma once

#include <cstdint>

constexpr uint32_t kMachineIdChars = 32;
constexpr uint32_t kRolloutRadix = 10000;

// Copies the 32 characters of the client id into buf, without a terminating NUL. False when len
// is below 32 or no id could be had; buf is then untouched.
bool GetMachineId(char* buf, uint32_t len);

// The wrapping 32-bit sum of the first len / 4 little-endian words of data, modulo n. n == 0
// gives 0.
uint32_t SumWordsModulo(const void* data, int len, uint32_t n);

// The rollout bucket, 0 to 9999, of a 32-character machine id.
uint32_t RolloutBucket(const char* machineId);
