// Builds compound files (the container of Windows Installer and Office files) in memory: a header,
// one FAT sector, one directory sector holding the root entry, and payload sectors filled with a
// position-dependent pattern so that a wrong region changes every digest over it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct CompoundFileLayout {
  uint16_t majorVersion = 3;
  uint16_t sectorShift = 9;  // 9: 512-byte sectors, 12: 4096-byte sectors
  uint16_t miniSectorShift = 6;
  uint32_t directorySector = 1;  // stored as is; the builder places the directory there when it can
  uint8_t rootObjectType = 5;    // root storage
  std::array<uint8_t, 16> rootClassId{};
  uint32_t payloadSectors = 4;
  uint8_t patternSeed = 0x5A;
};

// The installer class id {000C1084-0000-0000-C000-000000000046} with the given first group
// (0x000C1080 to 0x000C1087 are all installer ids), as stored on disk.
std::array<uint8_t, 16> InstallerClassId(uint32_t firstGroup = 0x000C1084);

// A layout for 512-byte (version 3) or 4096-byte (version 4) sectors with an installer root.
CompoundFileLayout InstallerLayout(uint16_t sectorShift);

std::vector<uint8_t> BuildCompoundFile(const CompoundFileLayout& layout);
