// UTF-16 text (the system's wide text) and its conversion to and from UTF-8 (the "ANSI" code page).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "zqbw/base.h"

using WString = std::u16string;
using WStringView = std::u16string_view;

// Length of a NUL-terminated wide string; 0 for NULL.
size_t WideLength(const WCHAR* text);

// Unpaired surrogates and invalid UTF-8 become U+FFFD; the conversion never fails.
std::string WideToUtf8(WStringView text);
WString Utf8ToWide(std::string_view text);
// True when every byte belongs to a well-formed UTF-8 sequence (no overlong forms, surrogates or
// values above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// A Linux file name is bytes, not text. Every byte that starts no valid UTF-8 sequence becomes the
// lone surrogate U+DC80..U+DCFF and turns back into the same byte, so every name on disk survives
// the round trip through UTF-16 and reopens the same file. Other unpaired surrogates become U+FFFD.
WString BytesToWideEscaped(std::string_view bytes);
std::string WideToBytesEscaped(WStringView text);
// Whether a UTF-16 unit stands for an undecodable byte.
bool IsEscapedByte(char16_t unit);

// The text as the ANSI code page would hold it: characters without a mapping become '?'. Here the
// code page is UTF-8, so only unpaired surrogates lose information.
std::string WideToAnsi(WStringView text);

inline WString WideFrom(const WCHAR* text) { return text ? WString(text) : WString(); }

// True when every surrogate of text is half of a pair in the right order (the text converts to
// UTF-8 without loss).
bool IsWellFormedUtf16(WStringView text);

// Case-insensitive comparison of ASCII letters; other characters compare by value.
bool WideEqualsNoCase(WStringView a, WStringView b);
