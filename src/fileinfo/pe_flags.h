// The 16 PE anomaly flags of the file-info record and the image-type bits (FileChileType), read
// from the headers a ZPEReader holds. The cloud and stored records compare the flag values, so
// each bit keeps its place.
#pragma once

#include <cstdint>

#include "fileinfo/pe_reader.h"

enum PEAnomalyFlag : uint32_t {
  kPEFlagDll = 0x0001,                      // Characteristics has the DLL bit
  kPEFlagNotDll = 0x0002,                   // it lacks it
  kPEFlagNativeSubsystem = 0x0004,          // Subsystem 1
  kPEFlagEntryInLastSection = 0x0008,       // the entry section is the last one
  kPEFlagEntryInNoSection = 0x0010,         // the entry RVA lies in no section
  kPEFlagEntrySectionWritable = 0x0020,     // the entry section is writable
  kPEFlagSectionWithoutRawData = 0x0040,    // some SizeOfRawData is 0
  kPEFlagLastSectionExecutable = 0x0080,    // the last section is executable
  kPEFlagUnusualFirstSectionName = 0x0100,  // the first section is none of "TEXT", ".text", "CODE"
  kPEFlagSectionUnderSector = 0x0200,       // some SizeOfRawData is 1 to 511
  kPEFlagLowNewHeaderOffset = 0x0400,       // the NT headers start below offset 60
  kPEFlagFewDataDirectories = 0x0800,       // NumberOfRvaAndSizes below 16
  kPEFlagHasExports = 0x1000,               // the export directory size is not 0
  kPEFlagOverlay = 0x2000,                  // data follows the sections' raw data
  kPEFlagSmallExports = 0x4000,             // the export directory size is 1 to 255
  kPEFlagUnusualLastSectionName = 0x8000,   // the last section has no usual data-section name
};

// Image-type bits (FileChileType).
constexpr uint16_t kPEImageDll = 0x1;
constexpr uint16_t kPEImageClr = 0x2;
constexpr uint16_t kPEImageClrResourceOnly = 0x4;
constexpr uint16_t kPEImageClrDllMainStub = 0x8;

// The anomaly flags of an open image (PEAnomalyFlag bits); -1 for a closed reader.
int GetPEAnomalyFlags(ZPEReader* reader, uint32_t* flags);
// The section holding the entry point (a VirtualSize of 0 spans one SectionAlignment), else -1.
int GetEntrySection(const ZPEReader* reader, int32_t* index);
// Adds the CLR image bits of the image-type word; leaves it unchanged for other images.
int GetDotNetFlags(ZPEReader* reader, uint16_t* flags);
