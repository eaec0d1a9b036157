// The emergency check: the configuration's per-channel list of file names that go to the cloud
// although their type is not checked locally.
#pragma once

#include "fileinfo/izqbw_emerg_check.h"
#include "platform/ref_ptr.h"
#include "zqbw/izqbwdt_cfg.h"

// A new check for the channel (NULL: no channel) over the configuration, with one reference for
// the caller; NULL when it cannot be made.
ZRefPtr<IZQBWEmergCheck> CreateEmergCheck(IZQbwdtCfg* config, const WCHAR* channel);
