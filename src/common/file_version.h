// Version texts ("FileVersion", "ProductName", "FileDescription") from a file's version resource.
#pragma once

#include <cstdint>

#include "zqbw/base.h"

// Copies the value (at most outLen - 1 characters, always terminated) and returns true; false when
// the file has no such value. The string table is the one the first translation names; when that
// fails, the one named by the key at byte 134 of the block, where the first string table's key
// lies in blocks laid out the usual way.
bool GetFileVersionString(const WCHAR* file, const WCHAR* valueName, WCHAR* out, uint32_t outLen);
