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

// ZQBW_REGISTER_CLASS(CLSID_X, "ProgId.X.1", CreateX); at namespace scope declares the creator
// HRESULT CreateX(REFIID iid, void** out), which the class's own source defines (normally as
// CreateAndQuery<X> or CreateSingletonAndQuery<X>), and registers it. One line per class.
#define ZQBW_REGISTER_CLASS(clsid, progId, creator) \
  HRESULT creator(REFIID iid, void** out);          \
  static const ZClassRegistration ZQBW_REGISTRATION_NAME(__LINE__)(clsid, creator, progId)
#define ZQBW_REGISTRATION_NAME(line) ZQBW_REGISTRATION_NAME_(line)
#define ZQBW_REGISTRATION_NAME_(line) registration_##line
