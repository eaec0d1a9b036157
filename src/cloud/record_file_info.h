// An info object over a stored FileDetectedInfo without extra data, for records rebuilt from the
// databases.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "fileinfo/izqfile_info.h"

class ZRecordFileInfo final : public IZQFileInfo {
 public:
  // Size 108, kind -1, the rest 0; the owner fills it through GetRecord. The caller holds the first
  // reference.
  static ZRecordFileInfo* Create();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  // Counted atomically: records holding the object may be released on other threads.
  uint32_t AddRef() override;
  uint32_t Release() override;
  FileDetectedInfo* GetRecord() override { return &record_; }
  const uint8_t* GetExtraData() override { return nullptr; }
  uint32_t GetExtraSize() override { return 0; }
  int BuildExtraData(std::vector<uint8_t>& buffer) override { return 0; }
  uint32_t CalcExtraSize() override { return 0; }

 private:
  ZRecordFileInfo();
  ~ZRecordFileInfo() = default;

  std::atomic<uint32_t> refs_{1};
  FileDetectedInfo record_;
};
