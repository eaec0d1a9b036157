/*
 * Builds paths below the common application-data folder and creates folders on the way.
 * CreateDirectoryRecursive turns a wide path into a file-system string once, and the recursive
 * worker then deals in plain strings separated by '/'. The path builders give up when the base
 * folder is empty, and GetQipCacheDir builds on one of them before it creates the result.
 */
#include "common/data_paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/paths.h"

namespace {

bool IsSeparator(char c) { return c == '/'; }

bool IsFolder(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeOneFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0755) == 0) return true;
  // EEXIST also covers a folder that another process made after the caller's stat, which counts as
  // success; an existing file of that name does not.
  return errno == EEXIST && IsFolder(path);
}

// The parent of a path without trailing separators: cut before the run of separators that
// precedes the last component ("a//b" has the parent "a").
std::string ParentOf(const std::string& path) {
  size_t cut = path.find_last_of('/');
  if (cut == std::string::npos) return std::string();
  while (cut > 0 && IsSeparator(path[cut - 1])) --cut;
  return path.substr(0, cut);
}

int CreateFolderChain(std::string path) {
  while (!path.empty() && IsSeparator(path.back())) path.pop_back();
  if (path.empty()) return -1;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : -1;
  // For "/a/b" with neither folder there, the parent "/a" is made first; its own parent is empty,
  // which ends the recursion.
  const std::string parent = ParentOf(path);
  if (!parent.empty() && CreateFolderChain(parent) != 0) return -1;
  return MakeOneFolder(path) ? 0 : -1;
}

}  // namespace

int CreateDirectoryRecursive(WStringView path) { return CreateFolderChain(ToFsPath(path)); }

bool GetCommonAppDataPath(WString& out, WStringView file, WStringView dirA, WStringView dirB) {
  if (IsFullPath(file)) {
    out.assign(file);
    return true;
  }
  WString folder = GetCommonAppDataFolder();
  if (folder.empty()) return false;
  for (WStringView part : {WStringView(kVendorFolderName), dirA, dirB}) {
    if (part.empty()) continue;
    folder = PathJoin(folder, part);
    // A folder that cannot be made shows up as a failed open of the file.
    CreateDirectoryRecursive(folder);
  }
  out = PathJoin(folder, file);
  return true;
}

WString GetCommonAppDataDir(WStringView suffix) {
  const WString folder = GetCommonAppDataFolder();
  if (folder.empty()) return WString();
  while (!suffix.empty() && (suffix.front() == u'/' || suffix.front() == u'\\')) suffix.remove_prefix(1);
  // A suffix of nothing but separators gives the folder itself.
  return suffix.empty() ? folder : PathJoin(folder, suffix);
}

bool GetQipCacheDir(WString& out) {
  const WString folder = GetCommonAppDataDir(WString(kVendorFolderName) + u"/qip");
  if (folder.empty() || CreateDirectoryRecursive(folder) != 0) return false;
  out = folder + u"/";
  return true;
}
