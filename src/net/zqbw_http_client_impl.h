// The exported HTTP client class: one ZHttpClient behind IZQBWHttpClient for hosts.
#pragma once

#include "zqbw/base.h"

// The class-map creator: a new object per call.
HRESULT CreateZQBWHttpClientImpl(REFIID iid, void** out);
