// The version resource of a PE image (RT_VERSION) and value queries on it: what the platform's
// GetFileVersionInfoSizeW, GetFileVersionInfoW and VerQueryValueW give on Windows. Images come
// from any linker and any attacker, so every structure is read through a bounds-checked view and
// the resource tree is walked exactly three levels deep.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/image_source.h"
#include "platform/wide_string.h"

// The raw VS_VERSIONINFO block of the image's version resource, looked up as the Windows loader
// does: type RT_VERSION, name ID 1, the first language. Nothing when the image is no PE image or
// has none.
std::optional<std::vector<uint8_t>> FindVersionResource(ZImageSource& image);

struct VersionValue {
  ByteView bytes;
  bool isText = false;  // wType 1: UTF-16 text; else binary
};

// Queries a value path of a version block: "\" gives the fixed file information,
// "\VarFileInfo\Translation" the language/code-page pairs, "\StringFileInfo\<key>\<name>" a
// string. Keys compare without regard to ASCII case.
std::optional<VersionValue> QueryVersionValue(ByteView block, WStringView path);

// Bytes the version block of the file needs; 0 when the file cannot be read or has none.
uint32_t GetFileVersionInfoSizeW(const WCHAR* path, uint32_t* handle);
// Copies at most length bytes of the block into data.
bool GetFileVersionInfoW(const WCHAR* path, uint32_t handle, uint32_t length, void* data);
// The value at subBlock inside the first blockLength bytes of block: a pointer into the block and
// its length, in characters for text values and in bytes otherwise. The block length is ours:
// without it nothing would bound a block copied from a hostile file.
bool VerQueryValueW(const void* block, uint32_t blockLength, const WCHAR* subBlock, const void** value,
                    uint32_t* valueLength);
