// The PE/COFF layout: the offsets of the header fields every reader of PE images names, and the
// magic values it compares them with. Field offsets are from the start of the structure named in
// their group; all fields are little-endian.
#pragma once

#include <cstdint>

// DOS header.
constexpr uint32_t kPEDosHeaderSize = 64;
constexpr uint16_t kPEDosMagic = 0x5A4D;               // "MZ"
constexpr uint32_t kPEDosNewHeaderOffsetField = 0x3C;  // e_lfanew: the file offset of the NT headers

// NT headers: the signature, the file header, then the optional header.
constexpr uint32_t kPENtSignature = 0x00004550;  // "PE\0\0"
constexpr uint32_t kPEFileHeaderAt = 4;
constexpr uint32_t kPEFileHeaderSize = 20;
constexpr uint32_t kPEOptionalHeaderAt = kPEFileHeaderAt + kPEFileHeaderSize;
// Signature, file header and a PE32 optional header with its 16 data directories.
constexpr uint32_t kPENtHeadersSize = 248;

// File header fields.
constexpr uint32_t kPEFileMachine = 0;
constexpr uint32_t kPEFileNumberOfSections = 2;
constexpr uint32_t kPEFileTimeDateStamp = 4;
constexpr uint32_t kPEFilePointerToSymbolTable = 8;
constexpr uint32_t kPEFileNumberOfSymbols = 12;
constexpr uint32_t kPEFileSizeOfOptionalHeader = 16;
constexpr uint32_t kPEFileCharacteristics = 18;

constexpr uint16_t kPEMachineI386 = 0x14C;
constexpr uint16_t kPEMachineIa64 = 0x200;
constexpr uint16_t kPEMachineAmd64 = 0x8664;
constexpr uint16_t kPECharacteristicDll = 0x2000;

// Optional header fields; PE32 and PE32+ place them alike up to DllCharacteristics.
constexpr uint32_t kPEOptMagic = 0;
constexpr uint32_t kPEOptMajorLinkerVersion = 2;  // then MinorLinkerVersion
constexpr uint32_t kPEOptAddressOfEntryPoint = 16;
constexpr uint32_t kPEOptSectionAlignment = 32;
constexpr uint32_t kPEOptFileAlignment = 36;
// Major/minor operating-system, image and subsystem versions: six u16 fields.
constexpr uint32_t kPEOptMajorOperatingSystemVersion = 40;
constexpr uint32_t kPEOptWin32VersionValue = 52;
constexpr uint32_t kPEOptSizeOfHeaders = 60;
constexpr uint32_t kPEOptCheckSum = 64;
constexpr uint32_t kPEOptSubsystem = 68;
constexpr uint32_t kPEOptDllCharacteristics = 70;
// Where the two shapes differ: the 64-bit image bases and stack sizes move the rest.
constexpr uint32_t kPE32OptNumberOfRvaAndSizes = 92;
constexpr uint32_t kPE32OptDataDirectories = 96;
constexpr uint32_t kPE32PlusOptNumberOfRvaAndSizes = 108;
constexpr uint32_t kPE32PlusOptDataDirectories = 112;

constexpr uint16_t kPEMagicPE32 = 0x10B;
constexpr uint16_t kPEMagicPE32Plus = 0x20B;
constexpr uint16_t kPESubsystemNative = 1;

// Data directories: 8 bytes each, {VirtualAddress, Size}.
constexpr uint32_t kPEDataDirectorySize = 8;
constexpr uint32_t kPEDataDirectoryCount = 16;
constexpr uint32_t kPEDirExport = 0;
constexpr uint32_t kPEDirImport = 1;
constexpr uint32_t kPEDirResource = 2;
constexpr uint32_t kPEDirSecurity = 4;  // its VirtualAddress is a file offset
constexpr uint32_t kPEDirTls = 9;
constexpr uint32_t kPEDirClr = 14;

// Section header fields.
constexpr uint32_t kPESectionHeaderSize = 40;
// The most sections the Windows loader maps; readers refuse a larger count.
constexpr uint32_t kPEMaxSections = 96;
constexpr uint32_t kPESectionName = 0;
constexpr uint32_t kPESectionNameSize = 8;
constexpr uint32_t kPESectionVirtualSize = 8;
constexpr uint32_t kPESectionVirtualAddress = 12;
constexpr uint32_t kPESectionSizeOfRawData = 16;
constexpr uint32_t kPESectionPointerToRawData = 20;
constexpr uint32_t kPESectionCharacteristics = 36;

constexpr uint32_t kPESectionExecutable = 0x20000000;
constexpr uint32_t kPESectionWritable = 0x80000000;

// Resource directory: a 16-byte table header, then 8-byte entries {Name, OffsetToData}.
constexpr uint32_t kPEResourceTableSize = 16;
constexpr uint32_t kPEResourceNamedEntries = 12;
constexpr uint32_t kPEResourceIdEntries = 14;
constexpr uint32_t kPEResourceEntrySize = 8;
constexpr uint32_t kPEResourceSubdirectory = 0x80000000;  // in OffsetToData: the entry leads to a table
// A data entry: {OffsetToData (an RVA), Size, CodePage, Reserved}.
constexpr uint32_t kPEResourceDataEntrySize = 16;
constexpr uint32_t kPEResourceTypeVersion = 16;  // RT_VERSION

// Certificate table (WIN_CERTIFICATE entries): {u32 dwLength, u16 wRevision, u16 wCertificateType}.
constexpr uint32_t kWinCertificateHeaderSize = 8;
constexpr uint16_t kWinCertTypePkcsSignedData = 0x0002;
