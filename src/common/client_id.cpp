/*
 * Makes an id by hashing several changing and machine-bound texts, and keeps it with a generation
 * number in a registry key and an ini file. GetClientId checks the generation first: raising it
 * forces a new id, otherwise the stored one is read. Reading also repairs, copying a value found
 * in one store to the other and creating it when both lack it. A call that looks like a plain read
 * may therefore write to both stores.
 */
#include "common/client_id.h"

#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/data_paths.h"
#include "common/reg_key.h"
#include "platform/clock.h"
#include "platform/guid.h"
#include "platform/guid_create.h"
#include "platform/hex_digits.h"
#include "platform/hresult.h"
#include "platform/ini_file.h"
#include "platform/md5.h"

namespace {

constexpr char16_t kRegistryKeyPath[] =
    u"CLSID\\{9B7A98EC-7EF9-468c-ACC8-37C793DBD7E0}\\Implemented Categories\\"
    u"{A5F7140E-4311-4ef9-AABC-F55941B5EBE5}";
constexpr char16_t kIdFolder[] = u"Harrowin/ZEM";
constexpr char16_t kIdFileName[] = u"hg.dat";
constexpr char16_t kIdSection[] = u"id";
constexpr size_t kIdValueChars = 260;

std::string Md5HexLower(std::string_view bytes) {
  Digest16 digest;
  if (!Md5Of(bytes.data(), bytes.size(), digest)) return std::string();
  return HexText(digest.data(), digest.size(), HexCase::kLower);
}

template <typename... Args>
std::string Format(const char* format, Args... args) {
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, format, args...);
  // snprintf returns the length it needed, so 64 or more means the text was cut; an empty string
  // is returned instead. The longest text made here, the GUID's, has 32 characters.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

std::string GuidSeedText() {
  GUID g{};
  // Without a GUID this part is empty and the id rests on the other parts of the seed.
  if (FAILED(CoCreateGuid(&g)) || g == GUID_NULL) return std::string();
  // The third group in lower case: ids already issued were made this way.
  return Format("%08X%04X%04x%02X%02X%02X%02X%02X%02X%02X%02X", g.Data1, unsigned{g.Data2}, unsigned{g.Data3},
                unsigned{g.Data4[0]}, unsigned{g.Data4[1]}, unsigned{g.Data4[2]}, unsigned{g.Data4[3]},
                unsigned{g.Data4[4]}, unsigned{g.Data4[5]}, unsigned{g.Data4[6]}, unsigned{g.Data4[7]});
}

std::string LocalTimeSeedText() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const time_t seconds = static_cast<time_t>(GetUnixTime());
  tm local{};
  localtime_r(&seconds, &local);
  // The order is milliseconds, minute, day, year, hour, second, month: 17 digits. The milliseconds
  // come from clock_gettime, the rest from GetUnixTime.
  return Format("%03d%02d%02d%04d%02d%02d%02d", static_cast<int>(now.tv_nsec / 1000000), local.tm_min, local.tm_mday,
                local.tm_year + 1900, local.tm_hour, local.tm_sec, local.tm_mon + 1);
}

std::string ComputerNameSeedText() {
  char name[256] = {};
  // The last byte is held back and stays zero, so a name that was cut to fit still ends.
  if (gethostname(name, sizeof name - 1) != 0) name[0] = '\0';
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return Md5HexLower(upper);
}

std::string FreeSpaceSeedText() {
  struct statvfs fs {};
  uint64_t freeBytes = 0;
  if (statvfs("/", &fs) == 0) freeBytes = static_cast<uint64_t>(fs.f_bfree) * fs.f_frsize;
  // The cast keeps the low 32 bits: 5368709120 free bytes (5 GiB) give "1073741824". If statvfs
  // fails, the text is ten zeros.
  return Format("%010u", static_cast<uint32_t>(freeBytes));
}

WString NewClientId() {
  std::string seed = Format("%05u", PrivateRandomBelow(0x8000));
  seed += GuidSeedText();
  seed += LocalTimeSeedText();
  seed += ComputerNameSeedText();
  seed += FreeSpaceSeedText();
  return Utf8ToWide(Md5HexLower(seed));
}

// As _wtol: leading blanks, a sign and digits; the value is clamped to the int range.
long ParseGeneration(WStringView text) {
  const std::string narrow = WideToUtf8(text);
  errno = 0;
  // Text without leading digits gives 0, so an unreadable generation counts as the lowest
  // non-negative one. "12x" gives 12, and "99999999999" is clamped to INT_MAX.
  const long value = std::strtol(narrow.c_str(), nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return value;
}

}  // namespace

bool IsClientIdText(WStringView text) {
  if (text.size() != 32) return false;
  for (const char16_t c : text) {
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

bool GetIdFilePath(WString& out) {
  const WString folder = GetCommonAppDataDir(kIdFolder);
  if (folder.empty()) return false;
  CreateDirectoryRecursive(folder);
  out = folder + u"/" + kIdFileName;
  return true;
}

void StoreIdValue(WStringView name, WStringView text) {
  ZRegKey key;
  if (key.Open(RegistryRoot::kClassesRoot, kRegistryKeyPath)) key.SetString(name, text);
  WString path;
  if (GetIdFilePath(path)) WritePrivateProfileString(kIdSection, name, text, path);
}

bool ReadIdValue(WStringView name, WString& text) {
  WString registryValue;
  bool inRegistry = false;
  {
    // The block ends the key's life before StoreIdValue opens the same path again. An empty
    // registry value counts as absent.
    ZRegKey key;
    inRegistry = key.Open(RegistryRoot::kClassesRoot, kRegistryKeyPath) && key.QueryString(name, registryValue) &&
                 !registryValue.empty();
  }
  WString path;
  const bool fileKnown = GetIdFilePath(path);
  const WString fileValue = fileKnown ? GetPrivateProfileString(kIdSection, name, u"", path, kIdValueChars) : WString();
  const bool inFile = !fileValue.empty();

  if (!inRegistry) {
    if (!inFile) {
      // For names other than the client id, text still holds the caller's default, and that is
      // what gets stored.
      GenerateClientId(name, text);
      return true;
    }
    text = fileValue;
    StoreIdValue(name, text);
    return true;
  }
  // The registry wins when the two stores differ, and the file then keeps its own value.
  text = registryValue;
  if (!inFile) StoreIdValue(name, text);
  return fileKnown;
}

int GenerateClientId(WStringView name, WString& text) {
  // Replaces an id that is already stored, without looking at it first.
  if (name == kClientIdValueName) text = NewClientId();
  StoreIdValue(name, text);
  return 1;
}

bool CheckIdGeneration(int wanted) {
  // The default for a machine without a stored generation; ReadIdValue writes it to the stores.
  WString generation = u"0";
  ReadIdValue(kIdGenerationValueName, generation);
  // With 2 stored and 3 wanted, "3" is stored and the result is true; the next call finds 3 and
  // returns false, so the id is renewed once.
  if (ParseGeneration(generation) >= wanted) return false;
  StoreIdValue(kIdGenerationValueName, Utf8ToWide(std::to_string(wanted)));
  return true;
}

void GetClientId(WString& out, int minGeneration) {
  if (CheckIdGeneration(minGeneration)) {
    GenerateClientId(kClientIdValueName, out);
    return;
  }
  ReadIdValue(kClientIdValueName, out);
}
