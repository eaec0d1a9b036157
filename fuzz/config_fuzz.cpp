// Arbitrary bytes as a configuration container and as a server document: nothing reads outside
// its buffers, and no document can name a file outside the data folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/support/memory_file.h"
#include "config/cfg_sections.h"
#include "config/cfg_xml.h"

namespace {

// Gives the same bytes to the stream loader and to the XML parser, and applies each document that
// yields a root to fresh values, first as the local file, then as the server's. The paths are then
// built under this fixed folder, and one that leaves it aborts the run.
constexpr char16_t kDataDir[] = u"/data/zqbw/";

void CheckPathsStayInside(const ZCfgValues& values) {
  for (int path = 0; path < kPathCount; ++path) {
    const WString text(values.Path(path));
    if (text.rfind(kDataDir, 0) != 0 || text.find(u"..") != WString::npos) std::abort();
    // The search starts at 24 bytes / 2 - 1 = 11, the first character after the prefix, so a slash
    // found there means a subfolder.
    if (path < kConfigurableFileCount && text.find(u'/', sizeof kDataDir / 2 - 1) != WString::npos) std::abort();
  }
}

void ApplyAndCheck(const TiXmlElement* root, uint32_t bucket, CfgSource source) {
  ZCfgValues values;
  ApplyCfgSections(root, values, bucket, source);
  values.BuildPaths(kDataDir);
  CheckPathsStayInside(values);
  const BackupUrlInfo* list = values.Backup(kBackupZns);
  // Building the string reads up to the terminator, so a missing one shows.
  for (uint32_t i = 0; i < list->count; ++i) WString touched(list->urls[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const uint32_t bucket = size ? data[0] * 40u : 0;

  auto* file = new MemoryFile(std::vector<uint8_t>(data, data + size));
  const CfgDocument local = LoadCfgStream(file);
  file->Release();
  if (local.root) ApplyAndCheck(local.root, bucket, CfgSource::kLocalFile);

  const CfgDocument server = ParseCfgXml(std::string(reinterpret_cast<const char*>(data), size));
  if (server.root) ApplyAndCheck(server.root, bucket, CfgSource::kServer);
  return 0;
}
