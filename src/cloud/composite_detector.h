// The composite detector hosts normally use: a local detector and a net detector in one object,
// each operation forwarded to one of them.
#pragma once

#include "platform/ref_ptr.h"
#include "zqbw/izqbw_component_site.h"
#include "zqbw/izqbw_detector.h"

// A new, uninitialised detector over the site, with one reference for the caller; NULL when it
// cannot be allocated.
ZRefPtr<IZQBWDetector> CreateCompositeDetector(IZQBWComponentSite* site);
