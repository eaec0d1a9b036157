#include "cloud/record_file_info.h"

#include "platform/guid.h"
#include "platform/hresult.h"

ZRecordFileInfo::ZRecordFileInfo() : record_(NewFileDetectedInfo()) {}

ZRecordFileInfo* ZRecordFileInfo::Create() { return new ZRecordFileInfo(); }

HRESULT ZRecordFileInfo::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IZQFileInfo)) {
    *out = static_cast<IZQFileInfo*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

uint32_t ZRecordFileInfo::AddRef() { return refs_.fetch_add(1) + 1; }

uint32_t ZRecordFileInfo::Release() {
  const uint32_t left = refs_.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}
