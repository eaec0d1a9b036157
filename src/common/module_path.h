// Full paths of loaded modules and of the host executable.
#pragma once

#include "platform/module_loader.h"
#include "platform/wide_string.h"

// module NULL: the host executable. E_FAIL when the path cannot be read or needs more than 32768
// characters.
HRESULT GetModulePath(moduleapi::HMODULE module, WString* out);
// GetModulePath without its last path element.
HRESULT GetModuleDirectory(moduleapi::HMODULE module, WString* out);
