// Where the module, the host and the common application data live.
#pragma once

#include "platform/wide_string.h"

// Full path of libzqbwdet2.so (found with dladdr), or $ZQBW_MODULE_DIR/libzqbwdet2.so when that is
// set. Code linked into a test program answers for the module it would be part of.
WString GetModuleFilePath();
// The folder of the module, without a trailing separator.
WString GetModuleFolder();
// Full path of the host executable (/proc/self/exe).
WString GetHostExecutablePath();
// $ZQBW_COMMON_APPDATA, else /var/lib; created when missing. Without a trailing separator.
WString GetCommonAppDataFolder();

// Path helpers that accept both separators when taking a path apart.
WString PathFileName(WStringView path);
WString PathParent(WStringView path);  // without the trailing separator; empty when there is none
WString PathJoin(WStringView folder, WStringView name);
bool IsFullPath(WStringView path);

// The file-system bytes of a wide path and back, undecodable bytes escaped (BytesToWideEscaped).
std::string ToFsPath(WStringView path);
WString FromFsPath(std::string_view path);
