// The tool hosts one engine: the one linked into it. A host's copy of libzqbwdet2.so finds its
// settings ("zqbwdt.ini", the root bundles), its optional modules and its log beside the module
// file, so the tool's engine must answer for the module file too, not for the tool's own folder.
#pragma once

#include <string>

// Points the engine at the module's folder: $ZQBW_MODULE_DIR when the caller set it, else the
// folder of the built libzqbwdet2.so. Runs before any command; false (with a message) when the
// module file cannot be found.
bool SetUpEngineHost(std::string* error);
