// Entry sinks that record what a feature object lists, for archive tests.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "fileinfo/izfile_feature.h"
#include "platform/hresult.h"

struct RecordedEntry {
  std::string name;   // nameLength bytes
  std::string cName;  // up to the terminating zero of the copy
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint16_t dosDate;
  uint32_t flags;       // ZIP: flags and method; RAR: header flags
  uint32_t attributes;  // external attributes
  uint32_t hostOS;      // RAR only
};

// Lives on the stack of a test: reference counts are not needed.
template <typename Sink>
class RecordingSinkBase : public Sink {
 public:
  explicit RecordingSinkBase(const GUID& sinkIid) : sinkIid_(sinkIid) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (std::memcmp(&iid, &sinkIid_, sizeof(GUID)) == 0 || std::memcmp(&iid, &IID_IUnknown, sizeof(GUID)) == 0) {
      *out = static_cast<Sink*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }

  std::vector<RecordedEntry> entries;

 protected:
  void Record(const ArchiveEntryInfo* e, uint32_t flags, uint32_t attributes, uint32_t hostOS) {
    entries.push_back({std::string(e->name, e->nameLength), std::string(e->name), e->compressedSize,
                       e->uncompressedSize, e->dosDate, flags, attributes, hostOS});
  }

 private:
  GUID sinkIid_;
};

class RecordingZipSink final : public RecordingSinkBase<IZZipEntrySink> {
 public:
  RecordingZipSink() : RecordingSinkBase(IID_IZZipEntrySink) {}
  HRESULT OnEntry(const ArchiveEntryInfo* entry, uint32_t flagsAndMethod, uint32_t externalAttributes) override {
    Record(entry, flagsAndMethod, externalAttributes, 0);
    return S_OK;
  }
};

class RecordingRarSink final : public RecordingSinkBase<IZRarEntrySink> {
 public:
  RecordingRarSink() : RecordingSinkBase(IID_IZRarEntrySink) {}
  HRESULT OnEntry(const ArchiveEntryInfo* entry, uint32_t headFlags, uint32_t attributes, uint32_t hostOS) override {
    Record(entry, headFlags, attributes, hostOS);
    return S_OK;
  }
};
