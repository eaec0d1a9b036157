// ZQBWRemoteCtrlImpl, the creatable process-wide remote control: a counted Init/UnInit around one
// ZQBWRemoteCtrl, behind IZQBWRemoteCtrl.
#pragma once

#include "zqbw/base.h"

// The class-map and component-site creator: the process-wide instance.
HRESULT CreateZQBWRemoteCtrlImpl(REFIID iid, void** out);
