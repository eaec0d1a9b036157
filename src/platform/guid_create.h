// Fresh GUIDs and random bytes from the operating system's generator, private to their callers:
// nothing here reads or reseeds the process-wide rand() state that hosts may rely on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zqbw/base.h"

// Fills out with random bytes; false when no generator answered.
bool FillRandomBytes(void* out, size_t length);

// A random number in [0, bound); bound 0 gives 0.
uint32_t PrivateRandomBelow(uint32_t bound);

// A random (version 4) GUID, as CoCreateGuid and UuidCreate give them. E_POINTER for NULL;
// E_FAIL, with an all-zero GUID, when no generator answered.
HRESULT CoCreateGuid(GUID* out);
