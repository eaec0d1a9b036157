// The per-type feature objects that compute a file's sign values and list archive entries.
#pragma once

#include <cstdint>

#include "zqbw/base.h"
#include "zqbw/izqfile.h"

// Stands for a missing sign value in every array of sign values.
constexpr uint32_t kAbsentSignValue = 0x758D6336;
constexpr uint32_t kSignPositions = 16;
// Value kind that asks a feature for the file's format code ("GFT").
constexpr uint32_t kValueKindFormatCode = 0x544647;

// One archive entry as handed to an entry sink.
struct ArchiveEntryInfo {
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint16_t dosDate;
  const char* name;     // zero-terminated copy, valid during the call
  uint16_t nameLength;  // bytes
};

constexpr GUID IID_IZZipEntrySink = MakeGuid("48111545-E930-4B52-A4ED-FB2B604BCD10");
constexpr GUID IID_IZRarEntrySink = MakeGuid("124A4C04-9AE5-4E46-BB91-50D81E42735B");

class IZZipEntrySink : public IUnknown {
 public:
  virtual HRESULT OnEntry(const ArchiveEntryInfo* entry, uint32_t flagsAndMethod, uint32_t externalAttributes) = 0;

 protected:
  ~IZZipEntrySink() = default;
};

class IZRarEntrySink : public IUnknown {
 public:
  virtual HRESULT OnEntry(const ArchiveEntryInfo* entry, uint32_t headFlags, uint32_t attributes, uint32_t hostOS) = 0;

 protected:
  ~IZRarEntrySink() = default;
};

// Internal interface, not an IUnknown: the recogniser owns exactly one feature per file.
class IZFileFeature {
 public:
  // Closes, then destroys the feature.
  virtual void Release() = 0;
  // Takes its own stream reference; keeps it only when the file passes the type's acceptance test.
  virtual HRESULT Open(IZQFile* stream) = 0;
  virtual HRESULT Close() = 0;
  // Writes kAbsentSignValue first; E_INVALIDARG for a NULL value, E_UNEXPECTED when not open.
  virtual HRESULT GetValue(uint32_t valueKind, uint32_t* value) = 0;
  // ZIP and RAR report their entries to the sink asked of `sink` by IID; other kinds answer 0.
  virtual HRESULT EnumEntries(IUnknown* sink) = 0;

 protected:
  ~IZFileFeature() = default;
};
