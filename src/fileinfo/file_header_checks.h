// The recogniser's checks of a file's first bytes when no feature object accepts it.
#pragma once

#include <cstdint>

#include "platform/byte_reader.h"
#include "zqbw/izqfile.h"

// True for an ACE archive: "**ACE**" at offset 7 with byte 4 zero (30 bytes are needed).
bool IsAceArchive(ByteView firstBytes);

// The FormatCode of an executable by its "MZ" header and the header at its new-header offset;
// 0x10000 for an empty file, 0 for anything else. firstBytes are the bytes read at offset 0 (up
// to 1024); the stream is read only for a new header that lies beyond them.
uint32_t ClassifyHeader(IZQFile* stream, ByteView firstBytes, uint64_t fileSize);
