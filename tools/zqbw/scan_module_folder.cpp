/*
 * Builds a temporary module folder and makes it the one the engine uses. Prepare reads the chosen
 * configuration container into XML text, sets the query endpoint in it if one is given, links the
 * real module folder's entries into a new folder, writes the container there and only then
 * switches ZQBW_MODULE_DIR. The object must outlive the scan, because its destructor deletes the
 * folder.
 */
#include "scan_module_folder.h"

#include <stdlib.h>
#include <tinyxml.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "common/zqwin32_file.h"
#include "config/zurf_container.h"
#include "platform/byte_reader.h"
#include "platform/ref_ptr.h"
#include "platform/wide_string.h"

namespace {

namespace fs = std::filesystem;

constexpr char kConfigName[] = "zqbwdt.ini";

// The XML document of a configuration container; false when the file is no readable container.
bool ReadConfigDocument(const std::string& path, std::string* text) {
  ZRefPtr<IZQFile> file(new ZQWin32File());
  ZurfContainerRequest request;
  request.stream = file.get();
  if (FAILED(file->Open(Utf8ToWide(path).c_str(), 0)) || FAILED(LoadZurfContainer(&request))) return false;
  text->assign(request.payload.begin(), request.payload.end());
  return true;
}

// The document with baseurl/query set to url (sections and keys created when missing).
bool SetQueryUrl(const std::string& document, const std::string& url, std::string* out) {
  TiXmlDocument xml;
  // Without a configuration file the document starts as a bare root element, so an endpoint alone
  // is enough.
  if (document.empty()) {
    xml.LinkEndChild(new TiXmlElement("zqbwdt"));
  } else {
    xml.Parse(document.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (xml.Error() || !xml.FirstChildElement()) return false;
  }
  TiXmlElement* root = xml.FirstChildElement();
  TiXmlElement* baseurl = root->FirstChildElement("baseurl");
  if (!baseurl) baseurl = root->LinkEndChild(new TiXmlElement("baseurl"))->ToElement();
  TiXmlElement* query = baseurl->FirstChildElement("query");
  if (!query) query = baseurl->LinkEndChild(new TiXmlElement("query"))->ToElement();
  // Drops the old text first; otherwise the new URL would be appended to it.
  query->Clear();
  query->LinkEndChild(new TiXmlText(url.c_str()));
  TiXmlPrinter printer;
  xml.Accept(&printer);
  *out = printer.CStr();
  return true;
}

}  // namespace

ScanModuleFolder::~ScanModuleFolder() {
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);  // removes the links, never their targets
}

bool ScanModuleFolder::Prepare(const std::string& configFile, const std::string& queryUrl, std::string* error) {
  std::string document;
  if (!configFile.empty() && !ReadConfigDocument(configFile, &document)) {
    *error = configFile + " is no readable configuration file";
    return false;
  }
  // The document is both input and output here, which works because SetQueryUrl assigns the output
  // only after parsing and printing are done.
  if (!queryUrl.empty() && !SetQueryUrl(document, queryUrl, &document)) {
    *error = configFile + " holds no configuration document";
    return false;
  }
  const char* moduleDir = std::getenv("ZQBW_MODULE_DIR");
  std::string pattern = (fs::temp_directory_path() / "zqbw-scan-XXXXXX").string();
  // The variable is tested first, so no folder is made when it is unset. mkdtemp replaces the X
  // letters in place, leaving the real path in pattern.
  if (!moduleDir || !mkdtemp(pattern.data())) {
    *error = "no folder for the scan's configuration";
    return false;
  }
  // Recorded at once, so the destructor also cleans up when a later step fails.
  folder_ = pattern;
  std::error_code failure;
  for (const fs::directory_entry& entry : fs::directory_iterator(moduleDir, failure)) {
    // A link under this name would make the write below go through it and overwrite the real
    // module's configuration.
    if (entry.path().filename() == kConfigName) continue;
    fs::create_symlink(entry.path(), fs::path(folder_) / entry.path().filename(), failure);
  }
  const std::vector<uint8_t> container = BuildZurfContainer(ByteView(document.data(), document.size()));
  std::ofstream file(fs::path(folder_) / kConfigName, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(container.data()), static_cast<std::streamsize>(container.size()));
  if (!file.flush() || setenv("ZQBW_MODULE_DIR", folder_.c_str(), 1) != 0) {
    *error = "the scan's configuration cannot be written";
    return false;
  }
  return true;
}
