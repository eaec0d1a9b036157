#include "host/object_factory.h"

#include <initializer_list>

#include "common/zqfile_creator.h"
#include "fileinfo/file_info_computation.h"
#include "fileinfo/file_type_detector.h"
#include "host/call_guard.h"
#include "host/class_map.h"
#include "host/com_object.h"
#include "platform/guid.h"
#include "platform/hresult.h"

namespace {

struct FactoryRow {
  GUID id;
  ClassCreator creator;
};

// Components by interface id, tested in this order; a component gets its row once it is built,
// at its place in the order: text-log upload, info collector, cloud net, sign library,
// configuration, data container, result cache, sign-file manager, logic uploader, logic process,
// ZQS local detect, packed-log upload, extern-query sender, remote control, cloud state, name
// service, global callback, network-cost getter.
const std::initializer_list<FactoryRow> kComponents = {
    // {IID_X, &CreateX}, where CreateX may be CreateAndQuery<X> or CreateSingletonAndQuery<X>
};

// Helper objects by class id (which is also the interface asked of the new object), in the order:
// file-type recogniser, file-object factory, file-info computation, fsg merger, ZQS database
// builder, local black/white engine, cloud net.
const std::initializer_list<FactoryRow> kHelperObjects = {
    {CLSID_ZQFileTypeDetector, &CreateFileTypeDetector},
    {IID_IZQfileCreator, &CreateAndQuery<ZQfileCreator>},
    {IID_IZQGetFileDetectedInfo, &CreateFileInfoComputation},
};

HRESULT CreateFromTable(std::initializer_list<FactoryRow> rows, REFIID iid, void** out, HRESULT unknown) {
  for (const FactoryRow& row : rows) {
    if (IsEqualGUID(row.id, iid)) return row.creator(iid, out);
  }
  return unknown;
}

}  // namespace

HRESULT CreateComponent(REFIID iid, void** out) {
  if (!out) return E_INVALIDARG;
  return GuardCall("CreateComponent", [&] { return CreateFromTable(kComponents, iid, out, E_NOTIMPL); });
}

HRESULT CreateHelperObject(REFCLSID id, void** out) {
  if (!out) return E_INVALIDARG;
  return GuardCall("CreateHelperObject", [&] { return CreateFromTable(kHelperObjects, id, out, E_NOINTERFACE); });
}
