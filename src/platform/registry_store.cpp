/*
 * Keeps registry strings in an INI file. Root and key path together become the section name, and
 * the value name becomes the entry. A read loads the whole content and looks the entry up, while a
 * write edits the content inside UpdateFileLocked. Callers see wide text; the file holds UTF-8.
 */
#include "platform/registry_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/ini_file.h"
#include "platform/locked_file_update.h"
#include "platform/paths.h"

namespace {

constexpr char16_t kStoreFolder[] = u"Registry";
constexpr char16_t kStoreFile[] = u"registry.dat";
// 1 MiB; reads and updates pass the same limit, so they agree on how large a store may be.
constexpr size_t kMaxStoreBytes = 1 << 20;

// kLocalMachine with key path "A\B" gives "HKEY_LOCAL_MACHINE\A\B".
std::string SectionOf(RegistryRoot root, WStringView keyPath) {
  const char* rootName = "HKEY_CLASSES_ROOT";
  if (root == RegistryRoot::kLocalMachine) rootName = "HKEY_LOCAL_MACHINE";
  if (root == RegistryRoot::kCurrentUser) rootName = "HKEY_CURRENT_USER";
  return std::string(rootName) + "\\" + WideToUtf8(keyPath);
}

// Values are stored quoted, so that the INI reading, which trims blanks, keeps them whole.
std::string Quoted(WStringView value) { return "\"" + WideToUtf8(value) + "\""; }

}  // namespace

WString RegistryStorePath() {
  const WString folder = PathJoin(GetCommonAppDataFolder(), kStoreFolder);
  const std::string fsFolder = ToFsPath(folder);
  struct stat st {};
  // A failed mkdir is accepted when the folder is already there; a plain file of that name is not.
  if (mkdir(fsFolder.c_str(), 0755) != 0 && (stat(fsFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    return WString();
  }
  return PathJoin(folder, kStoreFile);
}

bool RegistryOpenKey(RegistryRoot, WStringView keyPath, bool& writable) {
  writable = false;
  if (keyPath.empty()) return false;
  const WString path = RegistryStorePath();
  if (path.empty()) return false;
  const std::string folder = ToFsPath(PathParent(path));
  // The folder is tested, not the file, which may not exist before the first write. Root and key
  // path do not affect the rights, and a missing key still opens.
  writable = access(folder.c_str(), W_OK) == 0;
  return writable || access(folder.c_str(), R_OK) == 0;
}

std::optional<WString> RegistryReadString(RegistryRoot root, WStringView keyPath, WStringView name) {
  const WString path = RegistryStorePath();
  if (path.empty()) return std::nullopt;
  const auto content = ReadSmallFile(ToFsPath(path), kMaxStoreBytes);
  if (!content) return std::nullopt;
  const auto value = FindIniValue(*content, SectionOf(root, keyPath), WideToUtf8(name));
  if (!value) return std::nullopt;
  WString text = Utf8ToWide(*value);
  // Too long a text is refused, not cut: 259 characters pass, 260 do not.
  if (text.size() > kMaxRegistryStringChars) return std::nullopt;
  return text;
}

bool RegistryWriteString(RegistryRoot root, WStringView keyPath, WStringView name, WStringView value) {
  const WString path = RegistryStorePath();
  if (path.empty() || keyPath.empty() || name.empty()) return false;
  const std::string section = SectionOf(root, keyPath);
  const std::string valueName = WideToUtf8(name);
  const std::string text = Quoted(value);
  // The edit works on the content the update hands in, not on an earlier read that another writer
  // may have outdated.
  return UpdateFileLocked(ToFsPath(path), kMaxStoreBytes,
                          [&](std::string& content) { return SetIniValue(content, section, valueName, text); });
}
