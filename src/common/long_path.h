// The "\\?\" long-path form of Windows paths, as pure string helpers. Lengths count characters
// including the terminating NUL.
#pragma once

#include "zqbw/base.h"

// Own result codes of the two converters.
constexpr HRESULT LONGPATH_E_BUFFER_TOO_SMALL = static_cast<HRESULT>(0x80000001);  // *needed is set
constexpr HRESULT LONGPATH_E_INVALIDARG = static_cast<HRESULT>(0x80000002);

bool HasLongPathPrefix(const WCHAR* path);
// "\\?\UNC\server\share" or "\\server\share".
bool IsUncPath(const WCHAR* path);

// "C:\x" -> "\\?\C:\x", "\\server\share" -> "\\?\UNC\server\share"; a prefixed path is copied.
HRESULT AddLongPathPrefix(const WCHAR* path, WCHAR* out, uint32_t outLen, uint32_t* needed);
// The inverse; a path without the prefix is copied.
HRESULT RemoveLongPathPrefix(const WCHAR* path, WCHAR* out, uint32_t outLen, uint32_t* needed);
