/*
 * Settles which folder ZQBW_MODULE_DIR names: a non-empty value is kept as it is, otherwise the
 * resolved folder of the built module is stored there.
 */
#include "engine_host.h"

#include <limits.h>
#include <stdlib.h>

#include <cstdlib>

bool SetUpEngineHost(std::string* error) {
  const char* chosen = std::getenv("ZQBW_MODULE_DIR");
  if (chosen && *chosen) return true;
  char modulePath[PATH_MAX];
  if (!realpath(ZQBW_DEFAULT_MODULE_FILE, modulePath)) {
    *error = std::string("no module at ") + ZQBW_DEFAULT_MODULE_FILE + " (set ZQBW_MODULE_DIR)";
    return false;
  }
  std::string folder(modulePath);
  // For /a/b/lib.so this leaves /a/b.
  folder.erase(folder.find_last_of('/'));
  return setenv("ZQBW_MODULE_DIR", folder.c_str(), 1) == 0;
}
