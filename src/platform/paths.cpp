/*
 * Finds where the module, the host and the common data live, and splits and joins wide paths. A
 * non-empty environment variable takes precedence over the located module and over the default
 * data folder. System calls work on bytes, so their results pass through FromFsPath, and ToFsPath
 * leads back. A module or host path that cannot be found comes back empty.
 */
#include "platform/paths.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

constexpr char kModuleFileName[] = "libzqbwdet2.so";

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

// A lone "/" is kept, so the root stays a path; "/a//" becomes "/a".
std::string TrimTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void CreateFolders(const std::string& path) {
  // Parents come before children: "/var/lib" gives "/var", then "/var/lib". Starting at 1 skips
  // the empty prefix before the leading slash; mkdir fails on a folder that exists and the loop
  // goes on.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  }
}

}  // namespace

WString GetModuleFilePath() {
  const std::string dir = EnvOrEmpty("ZQBW_MODULE_DIR");
  if (!dir.empty()) return FromFsPath(TrimTrailingSlashes(dir) + "/" + kModuleFileName);
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&GetModuleFilePath), &info) && info.dli_fname) {
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved)) return FromFsPath(resolved);
    return FromFsPath(info.dli_fname);
  }
  return WString();
}

WString GetModuleFolder() { return PathParent(GetModuleFilePath()); }

WString GetHostExecutablePath() {
  char buffer[PATH_MAX];
  // readlink adds no terminating NUL, so n alone bounds the text.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return WString();
  return FromFsPath(std::string_view(buffer, static_cast<size_t>(n)));
}

WString GetCommonAppDataFolder() {
  std::string dir = EnvOrEmpty("ZQBW_COMMON_APPDATA");
  if (dir.empty()) dir = "/var/lib";
  dir = TrimTrailingSlashes(dir);
  CreateFolders(dir);
  return FromFsPath(dir);
}

WString PathFileName(WStringView path) {
  const size_t cut = path.find_last_of(u"/\\");
  return WString(cut == WStringView::npos ? path : path.substr(cut + 1));
}

WString PathParent(WStringView path) {
  const size_t cut = path.find_last_of(u"/\\");
  if (cut == WStringView::npos) return WString();
  // The parent of "/x" is the root, not an empty string.
  if (cut == 0) return WString(u"/");
  return WString(path.substr(0, cut));
}

WString PathJoin(WStringView folder, WStringView name) {
  WString out(folder);
  if (!out.empty() && out.back() != u'/' && out.back() != u'\\') out.push_back(u'/');
  out.append(name);
  return out;
}

bool IsFullPath(WStringView path) { return !path.empty() && path.front() == u'/'; }

std::string ToFsPath(WStringView path) { return WideToBytesEscaped(path); }

WString FromFsPath(std::string_view path) { return BytesToWideEscaped(path); }
