// How kernel objects are named: the global-namespace rule that callers apply to their names, and
// where the files behind named objects live, so that every process of the machine finds the same
// object for the same name.
#pragma once

#include <string>

#include "platform/wide_string.h"

// True on every system this code runs on (the global namespace exists).
bool IsNt5OrLater();

// "Global\" followed by name with every "\" of name replaced by "_" (names often hold file paths).
WString MakeGlobalObjectName(WStringView name);
// The same rule for a chosen answer of IsNt5OrLater (older systems get no prefix).
WString MakeGlobalObjectNameFor(WStringView name, bool nt5OrLater);

// The folder of the files behind named objects, below the common application-data folder;
// created (mode 0777, sticky) when missing. Empty when it cannot be created.
std::string KernelObjectFolder();

// Full path of the file behind the named object `name` of one kind: a digest of the full name,
// so any name (paths, any characters, any length) gives a legal, fixed-length file name. Empty
// when the folder is missing.
std::string KernelObjectFilePath(WStringView name, const char* kindSuffix);
// The same below a folder KernelObjectFolder returned.
std::string KernelObjectFilePathIn(const std::string& folder, WStringView name, const char* kindSuffix);
