// GUID comparison and the text form.
#pragma once

#include <string>

#include "zqbw/base.h"

bool IsEqualGUID(const GUID& a, const GUID& b);
// Unsigned byte-by-byte order of the 16 stored bytes.
bool GuidBytesLess(const GUID& a, const GUID& b);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
std::string GuidToString(const GUID& g);
std::u16string GuidToWideString(const GUID& g);

inline bool operator==(const GUID& a, const GUID& b) { return IsEqualGUID(a, b); }

constexpr GUID GUID_NULL = {};
