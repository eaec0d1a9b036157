/*
 * Builds the names under which kernel objects are shared, and the files that stand for them. One
 * path gives a name its global prefix; the other finds or creates the shared folder and derives a
 * file name from a digest, so processes using the same folder, name and suffix arrive at the same
 * file. The folder last found is cached under a mutex, together with the setting it was found for.
 */
#include "platform/object_names.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/paths.h"

namespace {

constexpr char16_t kGlobalPrefix[] = u"Global\\";
constexpr char kObjectFolder[] = "/zqbw/kernel-objects";
// The setting GetCommonAppDataFolder follows; a change of it (tests) means another folder.
constexpr char kAppDataVariable[] = "ZQBW_COMMON_APPDATA";

std::string HexOf(const unsigned char* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    // The high half goes first, so the byte 0x3F becomes "3f".
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0xF]);
  }
  return out;
}

bool EnsureSharedFolder(const std::string& path) {
  // The sticky bit lets every user create files here while keeping ordinary users from removing
  // one another's.
  if (mkdir(path.c_str(), 01777) == 0) {
    chmod(path.c_str(), 01777);  // the umask must not keep other users out
    return true;
  }
  struct stat st {};
  // errno is tested first because stat may overwrite it. EEXIST alone is not enough, since a plain
  // file of that name gives it too.
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool IsNt5OrLater() { return true; }

WString MakeGlobalObjectNameFor(WStringView name, bool nt5OrLater) {
  WString out = nt5OrLater ? WString(kGlobalPrefix) : WString();
  // A backslash separates the prefix from the name, so those inside the name are replaced: a\b
  // becomes Global\a_b, or a_b without the prefix.
  for (char16_t c : name) out.push_back(c == u'\\' ? u'_' : c);
  return out;
}

WString MakeGlobalObjectName(WStringView name) { return MakeGlobalObjectNameFor(name, IsNt5OrLater()); }

std::string KernelObjectFolder() {
  // Every named-object call asks for the folder: once it exists, only a stat confirms it.
  static std::mutex lock;
  static std::string cachedFor, cachedFolder;
  const char* setting = std::getenv(kAppDataVariable);
  const std::string key = setting ? setting : "";
  struct stat st {};
  {
    std::lock_guard<std::mutex> guard(lock);
    // The stat makes a folder deleted since the last call be created again.
    if (!cachedFolder.empty() && key == cachedFor && stat(cachedFolder.c_str(), &st) == 0) return cachedFolder;
  }
  const std::string appData = ToFsPath(GetCommonAppDataFolder());
  const std::string parent = appData + "/zqbw";
  const std::string folder = appData + kObjectFolder;
  // The result is not needed: an existing parent is fine, and without a parent the next step
  // fails.
  mkdir(parent.c_str(), 0755);
  // A failure is not cached, so the next call tries again. Threads may get here together, because
  // a folder another one has just made is accepted.
  if (!EnsureSharedFolder(folder)) return std::string();
  std::lock_guard<std::mutex> guard(lock);
  cachedFor = key;
  cachedFolder = folder;
  return folder;
}

std::string KernelObjectFilePath(WStringView name, const char* kindSuffix) {
  return KernelObjectFilePathIn(KernelObjectFolder(), name, kindSuffix);
}

std::string KernelObjectFilePathIn(const std::string& folder, WStringView name, const char* kindSuffix) {
  // Without this check an empty folder would yield a path in the root directory.
  if (folder.empty()) return std::string();
  const std::string utf8 = WideToUtf8(name);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(utf8.data(), utf8.size(), digest, &length, EVP_md5(), nullptr)) return std::string();
  // The 16-byte digest gives 32 digits whatever the name's length, and slashes in the name never
  // reach the path. The suffix keeps different files for one name apart.
  return folder + "/" + HexOf(digest, length) + kindSuffix;
}
