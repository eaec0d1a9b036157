/*
 * Reads the environment on each call, so a changed setting shows at once.
 */
#include "storage/database_key.h"

#include <cstdlib>

#include "common/fixed_values.h"

std::string DatabaseKey() {
  const char* setting = std::getenv("ZQBW_DATABASE_KEY");
  return setting && *setting ? std::string(setting) : std::string(kDatabaseKey);
}
