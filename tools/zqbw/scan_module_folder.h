// The module folder a scan runs with when its configuration is given on the command line: the
// engine reads "zqbwdt.ini" beside the module, so the scan sets up a folder of its own that holds
// the chosen configuration and links every other file of the real module folder.
#pragma once

#include <string>

class ScanModuleFolder {
 public:
  ScanModuleFolder() = default;
  ~ScanModuleFolder();
  ScanModuleFolder(const ScanModuleFolder&) = delete;
  ScanModuleFolder& operator=(const ScanModuleFolder&) = delete;

  // configFile: a configuration container, or empty for none; queryUrl, when not empty, replaces
  // its query endpoint. Points ZQBW_MODULE_DIR at the new folder. False with a message on failure.
  bool Prepare(const std::string& configFile, const std::string& queryUrl, std::string* error);

 private:
  std::string folder_;
};
