// The key of the keyed databases: a setting, the same for every process that opens a file.
#pragma once

#include <string>

// $ZQBW_DATABASE_KEY when set and not empty, else the deployment default. Never log it.
std::string DatabaseKey();
