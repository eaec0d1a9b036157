// The local detector: one file through the local black/white engine, with the emergency rule for
// files whose type is not checked, the application type of decided files and the data container's
// record of the result.
#pragma once

#include "platform/ref_ptr.h"
#include "zqbw/izqbw_component_site.h"
#include "zqbw/izqbw_local_detector.h"

// A new, uninitialised detector over the site, with one reference for the caller; NULL when it
// cannot be allocated.
ZRefPtr<IZQBWLocalDetector> CreateLocalDetector(IZQBWComponentSite* site);
