/*
 * Produces a readable stream for a file item, trying in turn the item's own stream, a plain open
 * of its path and an open of the path in its long form; a failure at the end of that chain gives a
 * null pointer.
 */
#include "cloud/zqfile_open.h"

#include <vector>

#include "common/inverted_file.h"
#include "common/long_path.h"
#include "platform/hresult.h"
#include "platform/logger.h"
#include "platform/wide_string.h"

namespace {

constexpr uint32_t kLongPathExtraChars = 10;

HRESULT OpenLongPath(IZQFile* file, const WCHAR* path) {
  std::vector<WCHAR> longPath(WideLength(path) + kLongPathExtraChars, 0);
  uint32_t needed = 0;
  const HRESULT hr = AddLongPathPrefix(path, longPath.data(), static_cast<uint32_t>(longPath.size()), &needed);
  if (FAILED(hr)) return hr;
  return file->Open(longPath.data(), 0);
}

}  // namespace

ZRefPtr<IZQFile> DoGetZQFile(const NetDetectFileItem* item, IZQfileCreator* creator, bool inverted) {
  if (!item) return nullptr;
  // A stream supplied by the item is returned as it is, even when inverted is set.
  if (item->file) return ZRefPtr<IZQFile>(item->file);
  if (!item->path || !*item->path || !creator) return nullptr;
  ZRefPtr<IZQFile> file;
  if (FAILED(creator->CreateInstance(0, file.put(), 0)) || !file) return nullptr;
  HRESULT hr = file->Open(item->path, 0);
  // The retry's code replaces the first one, so the log line below reports why the long form
  // failed.
  if (FAILED(hr)) hr = OpenLongPath(file.get(), item->path);
  if (FAILED(hr)) {
    LogPrint(GetLogger(), LOG_ERROR, "[DoGetZQFile]", "[DoGetZQFile]::Open File Failed File:%s, ErrorCode:%x",
             WideToUtf8(item->path).c_str(), static_cast<uint32_t>(hr));
    return nullptr;
  }
  if (!inverted) return file;
  ZRefPtr<ZInvertedFile> wrapper(new ZInvertedFile());
  if (FAILED(wrapper->Attach(file.get()))) return nullptr;
  return ZRefPtr<IZQFile>(wrapper.get());
}
