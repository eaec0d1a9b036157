// An info object over a stored FileDetectedInfo without extra data, for records rebuilt from the
// databases.
#pragma once

#include <cstdint>
#include <vector>

#include "com/com_object.h"
#include "fileinfo/izqfile_info.h"
#include "platform/ref_ptr.h"

class ZRecordFileInfo final : public IZQFileInfo {
 public:
  // Size 108, kind -1, the rest 0; the owner fills it through GetRecord.
  static ZRefPtr<ZRecordFileInfo> Create();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  // Counted atomically: records holding the object may be released on other threads.
  ZQBW_REFCOUNTED_OBJECT();
  FileDetectedInfo* GetRecord() override { return &record_; }
  const uint8_t* GetExtraData() override { return nullptr; }
  uint32_t GetExtraSize() override { return 0; }
  int BuildExtraData(std::vector<uint8_t>& buffer) override { return 0; }
  uint32_t CalcExtraSize() override { return 0; }

 private:
  friend class ZObjectRefCount;  // deletes the object at its last release
  ZRecordFileInfo();
  ~ZRecordFileInfo() = default;

  FileDetectedInfo record_;
};
