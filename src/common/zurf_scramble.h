// The keyed XOR stream of the configuration container and of the cloud query's bodies. Writers and
// readers of both share it bit for bit, so its constants live in fixed_values.h.
#pragma once

#include <cstddef>
#include <cstdint>

// Scrambles or unscrambles length bytes in place (the operation is its own inverse). A null
// buffer or a zero length does nothing.
void ZurfScramble(void* buffer, size_t length, uint32_t seed);
