// Plain INI files as the profile-string functions read and write them: "[section]" lines and
// "key=value" lines, names compared without regard to ASCII case, values trimmed of blanks and
// of one pair of enclosing quotes. Text is UTF-8 on disk.
#pragma once

#include <optional>

#include "platform/wide_string.h"

// INI files larger than this are not read.
constexpr size_t kMaxIniFileBytes = 1 << 20;

// The value of key in section, cut to maxChars - 1 characters; fallback when the file, the
// section or the key is missing.
WString GetPrivateProfileString(WStringView section, WStringView key, WStringView fallback, WStringView path,
                                size_t maxChars);

// Sets key in section (adding the section at the end of the file and the key at the end of
// its section when missing). Names and values holding a line break, and names holding '=' or
// ']', are refused: they would add lines to the file. False on failure.
bool WritePrivateProfileString(WStringView section, WStringView key, WStringView value, WStringView path);

// The lookup of GetPrivateProfileString over file content in memory (used by the registry
// store as well).
std::optional<std::string> FindIniValue(std::string_view content, std::string_view section, std::string_view key);
// The edit of WritePrivateProfileString over file content in memory.
bool SetIniValue(std::string& content, std::string_view section, std::string_view key, std::string_view value);
