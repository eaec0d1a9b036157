// The global callback registry: objects of the host that the engine calls back, grouped by type.
// One registry per component factory, made through CreateComponent.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ref_ptr.h"
#include "zqbw/base.h"
#include "zqbw/izqbw_global_callback_set.h"

// The component creator: a new, empty registry per call.
HRESULT CreateGlobalCallback(REFIID iid, void** out);

// The objects registered under type, each held for the caller; empty without a registry. Call
// them after this returns: the registry's lock is not held, so a registration from inside a
// callback, or from a thread the callback waits on, cannot deadlock.
std::vector<ZRefPtr<IUnknown>> TakeCallbacks(IZQBWGlobalCallbackSet* registry, uint32_t type);
