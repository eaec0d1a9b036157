// The data folder of the engine, where its caches, sign files and databases live.
#pragma once

#include "platform/wide_string.h"

// The common application-data folder + "Harrowin/zqbw/" (with the trailing separator), created
// with every missing level; false (out untouched) when it cannot be had.
bool GetDataDir(WString& out);
