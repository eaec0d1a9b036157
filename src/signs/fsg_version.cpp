/*
 * Packs the local calendar day of the current Unix time.
 */
#include "signs/fsg_version.h"

#include <ctime>

#include "platform/clock.h"

uint32_t TodayPackedDate() {
  const time_t now = static_cast<time_t>(GetUnixTime());
  std::tm local{};
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0.
  return PackDate(static_cast<uint32_t>(local.tm_year + 1900), static_cast<uint32_t>(local.tm_mon + 1),
                  static_cast<uint32_t>(local.tm_mday));
}
