/*
 * Builds the data folder path and hands it out only once the folder exists.
 */
#include "config/data_dir.h"

#include "common/data_paths.h"

bool GetDataDir(WString& out) {
  const WString folder = GetCommonAppDataDir(WString(kVendorFolderName) + u"/zqbw");
  if (folder.empty() || CreateDirectoryRecursive(folder) != 0) return false;
  out = folder + u"/";
  return true;
}
