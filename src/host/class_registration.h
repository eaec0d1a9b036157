// How a creatable class enters the class map: one static registration object per class, built
// during static initialisation. Class ids are constexpr constants, so a registration never depends
// on the initialisation order of other static data.
#pragma once

#include "host/class_map.h"

class ZClassRegistration {
 public:
  ZClassRegistration(REFCLSID clsid, ClassCreator creator, const char* progId) {
    ZClassMap::Instance().Register(ClassMapEntry{clsid, creator, progId, 0});
  }
};

// ZQBW_REGISTER_CLASS(CLSID_X, "ProgId.X.1", CreateX); declares the creator
// HRESULT CreateX(REFIID iid, void** out), which the class's own source defines (normally as
// CreateAndQuery<X> or CreateSingletonAndQuery<X>), and registers it.
#define ZQBW_REGISTER_CLASS(clsid, progId, creator) \
  HRESULT creator(REFIID iid, void** out);          \
  static const ZClassRegistration registration_##creator(clsid, creator, progId)
