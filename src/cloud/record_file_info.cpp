/*
 * Creates a reference-counted info object around a fresh file record and answers interface queries
 * through IZQFileInfo.
 */
#include "cloud/record_file_info.h"

#include "platform/guid.h"
#include "platform/hresult.h"

ZRecordFileInfo::ZRecordFileInfo() : record_(NewFileDetectedInfo()) {}

ZRefPtr<ZRecordFileInfo> ZRecordFileInfo::Create() { return ZRefPtr<ZRecordFileInfo>(new ZRecordFileInfo()); }

HRESULT ZRecordFileInfo::QueryInterface(REFIID iid, void** out) {
  IZQFileInfo* main = this;
  return QueryInterfaceFrom(main, iid, out, {{&IID_IZQFileInfo, main}});
}
