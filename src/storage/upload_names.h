// The text forms of queued names: the display name as stored, and the _key of the MD5 queue.
#pragma once

#include <string>

#include "platform/wide_string.h"

// ASCII letters A-Z lowered; every other character kept.
WString LowerAscii(WStringView text);
// The display name as records and rows hold it: without a leading "\\?\", lowered.
WString UploadDisplayName(WStringView name);
// 32 lower-case hex digits: the MD5 of the UTF-16LE bytes of the lowered name.
std::string UploadKey(WStringView name);
