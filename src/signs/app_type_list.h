// The application-type lists the cloud publishes: the XML section that names them (carried in
// the false-positive configuration document) and the list files, plain sequences of 8-byte
// {sign id, application type} records, both outside input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wide_string.h"
#include "zqbw/base.h"

struct AppTypeRecord {
  uint32_t signId;
  uint32_t appType;
};
constexpr size_t kAppTypeRecordSize = 8;

// What the configuration document asks for: the version it announces and the URLs of the lists
// that bring a cache of currentVersion up to it (none when it is not newer).
struct AppTypeListPlan {
  uint32_t version = 0;
  std::vector<std::string> urls;
};

// S_OK and the plan; E_FAIL for a document that does not parse, misses conf/apptype/c or its
// decimal "v", or whose chosen list set holds an "l" without text.
HRESULT ParseAppTypeConfig(std::string_view document, uint32_t currentVersion, AppTypeListPlan& plan);

// The records of a list file's bytes: S_OK, or E_FAIL when the size is not a non-zero multiple of 8.
HRESULT ParseAppTypeList(const uint8_t* data, size_t size, std::vector<AppTypeRecord>& records);

// Merges the records into the u32-keyed ".che" file at cacheFile (now as their time), dropping
// entries older than the application-type age limit. S_OK, or the first failure.
HRESULT SetAppTypeList(WStringView cacheFile, const std::vector<AppTypeRecord>& records, int64_t now);

// The application-type cache's age limit: 90 days.
constexpr uint32_t kAppTypeMaxAgeSeconds = 7776000;
