/*
 * Decides from the text of a path whether it names a sample copy, and deletes the file only then.
 * DeleteSampleCopy asks IsSampleCopy, which takes off the sample folder and passes the remaining
 * name to IsSampleName. The disk is looked at last.
 */
#include "storage/sample_copy.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/data_paths.h"
#include "platform/logger.h"
#include "platform/paths.h"

namespace {

constexpr char kTag[] = "ZQBWSampleCopy";
constexpr char16_t kPrefix[] = u"zvf";
constexpr char16_t kSuffix[] = u".tmp";

bool IsAlnum(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

bool IsSampleName(WStringView name) {
  const size_t prefix = WStringView(kPrefix).size(), suffix = WStringView(kSuffix).size();
  // Prefix and suffix take 3 + 4 = 7 characters, so "zvf.tmp" fails and "zvf1.tmp" passes.
  if (name.size() <= prefix + suffix) return false;
  if (!WideEqualsNoCase(name.substr(0, prefix), kPrefix)) return false;
  if (!WideEqualsNoCase(name.substr(name.size() - suffix), kSuffix)) return false;
  for (const char16_t c : name.substr(prefix, name.size() - prefix - suffix)) {
    if (!IsAlnum(c)) return false;
  }
  return true;
}

}  // namespace

WString SampleFolder() { return GetCommonAppDataDir(WString(kVendorFolderName) + u"/zqbw/temp"); }

bool IsSampleCopy(WStringView path) {
  const WString folder = SampleFolder();
  if (folder.empty() || path.size() <= folder.size() + 1) return false;
  // Checking the separator keeps out a sibling folder whose name merely begins with the sample
  // folder's.
  if (path.substr(0, folder.size()) != folder || path[folder.size()] != u'/') return false;
  const WStringView name = path.substr(folder.size() + 1);
  return name.find(u'/') == WStringView::npos && name.find(u'\\') == WStringView::npos && IsSampleName(name);
}

void DeleteSampleCopy(WStringView path) {
  const std::string fsPath = ToFsPath(path);
  if (!IsSampleCopy(path)) {
    LogPrint(GetLogger(), LOG_WARNING, kTag, "not a sample copy, kept: %s", fsPath.c_str());
    return;
  }
  struct stat info {};
  // lstat does not follow links, so a symbolic link is not a regular file and stays.
  if (lstat(fsPath.c_str(), &info) == 0 && S_ISREG(info.st_mode)) unlink(fsPath.c_str());
}
