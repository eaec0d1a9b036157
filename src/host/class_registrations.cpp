// The creatable classes, registered during static initialisation in one fixed order (the order
// matters only for the first-registration-wins rule). A class appears here once it is built.
#include "host/class_map.h"
#include "net/zqbw_http_client_impl.h"

namespace {

struct ZClassRegistration {
  ZClassRegistration(const GUID& clsid, ClassCreator creator, const char* progId) {
    ZClassMap::Instance().Register(ClassMapEntry{clsid, creator, progId, 0});
  }
};

const ZClassRegistration kHttpClientImpl(ZQBWHttpClientImplClassId(), &CreateZQBWHttpClientImpl,
                                         "ZQBW.ZQBWHttpClientImpl.1");

}  // namespace
