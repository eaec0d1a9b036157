// The registry of this platform: string values under key paths such as
// "CLSID\{...}\Implemented Categories\{...}" below a root, kept in one INI-shaped file below the
// common application-data folder ("Registry/registry.dat"): a section per key (root and path,
// joined by '\'), an entry per value. Key paths compare without regard to ASCII case, as
// registry keys do. Writers serialise across processes and replace the file whole.
#pragma once

#include <optional>

#include "platform/wide_string.h"

enum class RegistryRoot { kClassesRoot, kLocalMachine, kCurrentUser };

// A value text holds at most this many characters, as a 260-character buffer with its NUL.
constexpr size_t kMaxRegistryStringChars = 259;

// Where the store lives; its folder is created. Empty when the folder cannot be had.
WString RegistryStorePath();

// The store can be read (true) and written (writable); false when neither.
bool RegistryOpenKey(RegistryRoot root, WStringView keyPath, bool& writable);
// The value, or nothing when the key or value is missing or its text is too long.
std::optional<WString> RegistryReadString(RegistryRoot root, WStringView keyPath, WStringView name);
// Key paths and names holding a line break, a ']' or (names) a '=' are refused.
bool RegistryWriteString(RegistryRoot root, WStringView keyPath, WStringView name, WStringView value);
