// Query records for cloud tests: an info object with a settable record and extra data, and a
// batch that owns file items, info objects and the NetDetectData records over them.
#pragma once

#include <array>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "com/com_object.h"
#include "fileinfo/izqfile_info.h"
#include "platform/hresult.h"
#include "platform/ref_ptr.h"
#include "zqbw/net_detect.h"

class TestFileInfo final : public IZQFileInfo {
 public:
  TestFileInfo() : record(NewFileDetectedInfo()) {}
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ZQBW_PLAIN_REFCOUNT();
  FileDetectedInfo* GetRecord() override { return &record; }
  const uint8_t* GetExtraData() override { return extra.empty() ? nullptr : extra.data(); }
  uint32_t GetExtraSize() override { return static_cast<uint32_t>(extra.size()); }
  int BuildExtraData(std::vector<uint8_t>& buffer) override {
    buffer = extra;
    return extra.empty() ? 0 : 1;
  }
  uint32_t CalcExtraSize() override { return GetExtraSize(); }

  FileDetectedInfo record;
  std::vector<uint8_t> extra;
};

// A 16-byte key whose every byte is fill.
inline std::array<uint8_t, 16> KeyOf(uint8_t fill) {
  std::array<uint8_t, 16> key;
  key.fill(fill);
  return key;
}

class QueryBatch {
 public:
  // A record of a file with key as its MD5, kind 0 and signs i * 0x01010101 + fill.
  NetDetectData& Add(const std::array<uint8_t, 16>& key, std::u16string name = u"/data/file.exe",
                     uint32_t queryType = kQueryTypeFull) {
    names_.push_back(std::move(name));
    auto item = std::make_unique<NetDetectFileItem>();
    *item = NetDetectFileItem{sizeof(NetDetectFileItem), nullptr, names_.back().c_str(), nullptr, 0, 0};
    auto& record = records_.emplace_back(std::make_unique<NetDetectData>(item.get()));
    items_.push_back(std::move(item));
    TestFileInfo* info = new TestFileInfo();
    std::memcpy(info->record.md5, key.data(), 16);
    info->record.fileKind = 0;
    info->record.fileSize = 1000;
    info->record.crc32 = 0xC0C0C0C0;
    for (uint32_t i = 0; i < 16; ++i) info->record.sign[i] = i * 0x01010101u + key[0];
    record->SetFileInfo(info);
    record->queryType = queryType;
    return *record;
  }
  TestFileInfo& Info(size_t i) { return *static_cast<TestFileInfo*>(records_[i]->fileInfo); }
  NetDetectData& operator[](size_t i) { return *records_[i]; }
  size_t size() const { return records_.size(); }
  // The pointer list a detection call hands on.
  NetDetectData* const* List() {
    pointers_.clear();
    for (auto& record : records_) pointers_.push_back(record.get());
    return pointers_.data();
  }
  uint32_t count() const { return static_cast<uint32_t>(records_.size()); }

 private:
  std::deque<std::u16string> names_;
  std::vector<std::unique_ptr<NetDetectFileItem>> items_;
  std::vector<std::unique_ptr<NetDetectData>> records_;
  std::vector<NetDetectData*> pointers_;
};
