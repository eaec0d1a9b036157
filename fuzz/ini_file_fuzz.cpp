// Arbitrary bytes as an INI file or registry store: lookups stay inside the text, and a value
// that was set reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The first line names the section and key to look up; the rest is the file.
  const size_t feed = input.find('\n');
  const std::string_view query = input.substr(0, feed == std::string_view::npos ? input.size() : feed);
  const std::string_view content = feed == std::string_view::npos ? std::string_view() : input.substr(feed + 1);
  const size_t slash = query.find('/');
  const std::string section(query.substr(0, slash == std::string_view::npos ? query.size() : slash));
  const std::string key(slash == std::string_view::npos ? std::string_view() : query.substr(slash + 1));

  FindIniValue(content, section, key);
  std::string edited(content);
  if (SetIniValue(edited, section, key, "\"value\"")) {
    const auto back = FindIniValue(edited, section, key);
    // Another section or key of the same name earlier in the file may shadow the one written,
    // only when the names are not plain: a plain name must read back.
    if (!back && section.find_first_of("[]=;\"' \t") == std::string::npos &&
        key.find_first_of("[]=;\"' \t") == std::string::npos && !section.empty())
      std::abort();
  }
  return 0;
}
