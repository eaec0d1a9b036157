// The info collector: turns events of the other components into text logs for the text-log sink,
// examining the network first when a cloud query could not reach the cloud.
#pragma once

#include <cstdint>

#include "zqbw/base.h"
#include "zqbw/izqbw_component_site.h"

constexpr IID IID_IZQBWInfoCollector = MakeGuid("6ED0587B-1271-4948-9324-FF5160C49C37");

// The records the collector reports; declared with the collector's implementation.
struct QueryStatRecord;
struct UploadNotifyRecord;
struct UploadExecRecord;
struct QueryResultRecord;

class IZQBWInfoCollector : public IUnknown {
 public:
  virtual HRESULT Init(IZQBWComponentSite* site) = 0;
  virtual HRESULT UnInit() = 0;
  virtual HRESULT RecordQueryData(const QueryStatRecord* record) = 0;
  virtual HRESULT RecordNotifyUpload(const UploadNotifyRecord* record) = 0;
  virtual HRESULT RecordExcuteUpload(const UploadExecRecord* record) = 0;
  virtual HRESULT ReportSignFileState(int ok) = 0;
  virtual HRESULT ReportDailyInfo(int dbOk, uint32_t falseVersion, uint32_t dfsgSignCount, uint32_t runHours) = 0;
  virtual HRESULT RecordFileName(const WCHAR* channel, const WCHAR* fileName, const uint8_t nameMd5[16]) = 0;
  virtual HRESULT RecordQueryResult(const QueryResultRecord* record) = 0;

 protected:
  ~IZQBWInfoCollector() = default;
};
