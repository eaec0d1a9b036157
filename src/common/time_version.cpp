#include "common/time_version.h"

#include <limits>

namespace {

constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;
constexpr int64_t kFileTimeUnitsPerSecond = 10000000;
constexpr int64_t kFieldWeights[] = {10000, 100, 1};

int64_t Saturate(int64_t v) {
  constexpr int64_t lo = std::numeric_limits<int>::min();
  constexpr int64_t hi = std::numeric_limits<int>::max();
  return v < lo ? lo : v > hi ? hi : v;
}

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f'; }

// The decimal value at the start of a field as a C runtime atoi reads it: leading blanks, an
// optional sign, digits up to the first other character; saturated to the int range.
int64_t FieldValue(const WCHAR* p) {
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  int64_t value = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) value = Saturate(value * 10 + (*p - u'0'));
  return negative ? -value : value;
}

}  // namespace

int64_t FileTimeToUnixSeconds(uint32_t low, uint32_t high, uint64_t* out) {
  const uint64_t fileTime = static_cast<uint64_t>(high) << 32 | low;
  const int64_t seconds = static_cast<int64_t>(fileTime - kUnixEpochAsFileTime) / kFileTimeUnitsPerSecond;
  if (out) *out = static_cast<uint64_t>(seconds);
  return seconds;
}

bool ParseVersionNumber(const WCHAR* text, int* acc) {
  if (!text || !acc) return false;
  const WCHAR* field = text;
  for (int64_t weight : kFieldWeights) {
    const WCHAR* comma = field;
    while (*comma && *comma != u',') ++comma;
    if (!*comma) return false;
    *acc = static_cast<int>(Saturate(*acc + FieldValue(field) * weight));
    field = comma + 1;
  }
  return true;
}
