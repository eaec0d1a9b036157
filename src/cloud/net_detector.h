// The net detector: one NetDetect call answers a batch of files from the result cache, the cloud
// (a fast stage on sign values, then a full stage with digests) and optionally the second engine,
// delivering each file to the host's callback exactly once before it returns.
#pragma once

#include "platform/ref_ptr.h"
#include "zqbw/izqbw_component_site.h"
#include "zqbw/izqbw_net_detector.h"

// A new, uninitialised detector over the site, with one reference for the caller; NULL when it
// cannot be allocated.
ZRefPtr<IZQBWNetDetector> CreateNetDetector(IZQBWComponentSite* site);
