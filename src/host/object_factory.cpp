#include "host/object_factory.h"

#include "common/zqfile_creator.h"
#include "fileinfo/file_info_computation.h"
#include "fileinfo/file_type_detector.h"
#include "host/com_object.h"
#include "platform/hresult.h"

namespace {

struct FactoryRow {
  GUID id;
  ClassCreator creator;
};

// Tested in this order. A row is added when its component is built.
const FactoryRow kComponents[] = {
    {GUID_NULL, nullptr},
};

const FactoryRow kHelperObjects[] = {
    {GUID_NULL, nullptr},
    {CLSID_ZQFileTypeDetector, &CreateFileTypeDetector},
    {IID_IZQfileCreator, CreateAndQuery<ZQfileCreator>},
    {IID_IZQGetFileDetectedInfo, &CreateFileInfoComputation},
};

HRESULT CreateFromTable(const FactoryRow* rows, size_t count, REFIID iid, void** out, HRESULT unknown) {
  for (size_t i = 0; i < count; ++i) {
    if (rows[i].creator && IsEqualGUID(rows[i].id, iid)) return rows[i].creator(iid, out);
  }
  return unknown;
}

}  // namespace

HRESULT CreateComponent(REFIID iid, void** out) {
  if (!out) return E_INVALIDARG;
  return CreateFromTable(kComponents, std::size(kComponents), iid, out, E_NOTIMPL);
}

HRESULT CreateHelperObject(REFCLSID id, void** out) {
  if (!out) return E_INVALIDARG;
  return CreateFromTable(kHelperObjects, std::size(kHelperObjects), id, out, E_NOINTERFACE);
}
