// The proxy settings object the detect manager hands out, before or after its Init.
#pragma once

#include "zqbw/base.h"
#include "zqbw/izqbw_cloud_state_query.h"

// A new object that also tells the cloud state (which may be NULL) about the proxy.
HRESULT CreateNetProxyCfg(IZQBWCloudStateQuery* cloudState, REFIID iid, void** out);
