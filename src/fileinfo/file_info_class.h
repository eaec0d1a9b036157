// ZQBWFileInfoImpl: the exported class through which hosts ask for a file's type.
#pragma once

#include "zqbw/base.h"

HRESULT CreateZQBWFileInfo(REFIID iid, void** out);
