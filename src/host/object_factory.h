// The two internal factories: components of the detection engine by interface id, and helper
// objects by class id (which doubles as the interface asked of the new object). Neither lets an
// exception out: a creator that throws gives E_UNEXPECTED.
#pragma once

#include "zqbw/base.h"

// E_INVALIDARG for a NULL out, E_NOTIMPL for an interface id that names no component.
HRESULT CreateComponent(REFIID iid, void** out);
// E_INVALIDARG for a NULL out, E_NOINTERFACE for an id that names no helper object.
HRESULT CreateHelperObject(REFCLSID id, void** out);
