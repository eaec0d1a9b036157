// Shared by the feature fuzz targets: the input as a stream, a sink for both archive kinds, and
// a pass over every operation of a feature object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "../tests/support/memory_file.h"
#include "platform/logger.h"
#include "fileinfo/izfile_feature.h"
#include "platform/ref_ptr.h"

// Touches every byte of each entry so that a name outside its buffer is caught.
class FuzzEntrySink final : public IZZipEntrySink, public IZRarEntrySink {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (std::memcmp(&iid, &IID_IZZipEntrySink, sizeof iid) == 0) {
      *out = static_cast<IZZipEntrySink*>(this);
    } else if (std::memcmp(&iid, &IID_IZRarEntrySink, sizeof iid) == 0) {
      *out = static_cast<IZRarEntrySink*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT OnEntry(const ArchiveEntryInfo* entry, uint32_t, uint32_t) override { return Touch(entry); }
  HRESULT OnEntry(const ArchiveEntryInfo* entry, uint32_t, uint32_t, uint32_t) override { return Touch(entry); }

  IUnknown* unknown() { return static_cast<IZZipEntrySink*>(this); }

  uint32_t checksum = 0;

 private:
  HRESULT Touch(const ArchiveEntryInfo* entry) {
    for (uint16_t i = 0; i < entry->nameLength; ++i) checksum += static_cast<uint8_t>(entry->name[i]);
    checksum += static_cast<uint32_t>(std::strlen(entry->name));
    return S_OK;
  }
};

inline void SilenceLog() { GetLogger(kLogOff); }

inline ZRefPtr<MemoryFile> StreamOf(const uint8_t* data, size_t size) {
  return ZRefPtr<MemoryFile>::Adopt(new MemoryFile(std::vector<uint8_t>(data, data + size)));
}

// Open, every value kind, the listing, the values again (cached state) and Close.
inline void ExerciseFeature(IZFileFeature* feature, IZQFile* stream) {
  FuzzEntrySink sink;
  if (SUCCEEDED(feature->Open(stream))) {
    uint32_t value = 0;
    feature->GetValue(kValueKindFormatCode, &value);
    for (uint32_t kind = 0; kind <= kSignPositions; ++kind) feature->GetValue(kind, &value);
    feature->EnumEntries(sink.unknown());
    feature->EnumEntries(nullptr);
    for (uint32_t kind = 9; kind <= 12; ++kind) feature->GetValue(kind, &value);
  }
  feature->Release();
}
