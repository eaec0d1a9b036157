// Recognition of Symbian files by their UID header: three UIDs and a checksum over them.
#pragma once

#include <cstdint>

#include "platform/byte_reader.h"

// CRC-16/CCITT (polynomial 0x1021, bytes fed most significant bit first) continued over one byte.
uint16_t Crc16CcittUpdate(uint16_t crc, uint8_t byte);

// The Symbian FormatCode of a file from its first bytes (20 are needed), or 0.
uint32_t ProbeSymbian(ByteView firstBytes);
