// The two internal factories: components of the detection engine by interface id, and helper
// objects by class id (which doubles as the interface asked of the new object). Neither lets an
// exception out: a creator that throws gives E_UNEXPECTED.
//
// The factories stand on this floor so that any area can create a component by its id, but the
// rows name classes of every area, so only the top floor can write them: it installs its tables
// once, while the module loads, and nothing below ever names a class above it.
#pragma once

#include <span>

#include "zqbw/base.h"

using ClassCreator = HRESULT (*)(REFIID iid, void** out);

struct FactoryRow {
  GUID id;
  ClassCreator creator;
};

struct FactoryTables {
  std::span<const FactoryRow> components;
  std::span<const FactoryRow> helperObjects;
};

// Installs the tables the factories search; the tables must outlive every later call. Returns the
// tables installed before (a test may install its own and put the previous ones back).
const FactoryTables* InstallFactoryTables(const FactoryTables* tables) noexcept;

// E_INVALIDARG for a NULL out, E_NOTIMPL for an interface id that names no component.
HRESULT CreateComponent(REFIID iid, void** out);
// E_INVALIDARG for a NULL out, E_NOINTERFACE for an id that names no helper object.
HRESULT CreateHelperObject(REFCLSID id, void** out);
