/*
 * Saves a builder's tables by way of a temporary file, so that the target changes in a single
 * rename. SaveFsgFile creates that file, lets WriteTemp fill it through a stream, loads it again
 * with the ordinary reader and compares the entry count before it renames. A step that fails there
 * goes through Fail, which logs it and gives the common E_FAIL.
 */
#include "signs/fsg_file_save.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/temp_file.h"
#include "common/zqwin32_file.h"
#include "platform/hresult.h"
#include "platform/logger.h"
#include "platform/paths.h"
#include "platform/ref_ptr.h"
#include "platform/unique_fd.h"
#include "signs/fsg_reader.h"

namespace {

constexpr char kLogTag[] = "SaveFsgFile";

// Sign files are stored files that other processes of the suite load, with the mode of the
// other stored files; mkstemp alone would leave the renamed target private.
constexpr mode_t kSignFileMode = 0644;

// A new, empty file beside the target with a name nobody else holds.
bool MakeTempBeside(const std::string& target, std::string& temp) {
  std::string pattern = target + ".XXXXXX";
  // mkstemp replaces the X characters in place, so pattern holds the real name afterwards. Lying
  // in the target's folder keeps the later rename within one file system, where it can replace the
  // target in one step.
  ZUniqueFd fd(mkstemp(pattern.data()));
  if (!fd.valid()) return false;
  temp = pattern;
  if (fchmod(fd.get(), kSignFileMode) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return fd.Close();
}

HRESULT Fail(const std::string& target, const char* step) {
  LogPrint(GetLogger(), LOG_ERROR, kLogTag, "building %s failed: %s", target.c_str(), step);
  return E_FAIL;
}

// The stream reference held here ends on return, before the file is read back. Write also
// finalizes the builder, so it takes no more records after a save.
HRESULT WriteTemp(ZFsgBuilder& builder, const WString& tempPath, IZQfileCreator* creator) {
  ZRefPtr<IZQFile> stream;
  if (creator) {
    if (FAILED(creator->CreateInstance(ZQFILE_TYPE_PLAIN, stream.put(), 0)) || !stream) return E_FAIL;
  } else {
    stream = ZRefPtr<IZQFile>(new ZQWin32File());
  }
  if (FAILED(stream->Open(tempPath.c_str(), ZQFILE_READWRITE | ZQFILE_CREATE_ALWAYS))) return E_FAIL;
  HRESULT hr = builder.Write(stream.get(), nullptr);
  if (SUCCEEDED(hr)) hr = stream->Flush();
  return hr;
}

}  // namespace

HRESULT SaveFsgFile(ZFsgBuilder& builder, WStringView target, IZQfileCreator* creator) {
  const std::string fsTarget = ToFsPath(target);
  std::string fsTemp;
  if (!MakeTempBeside(fsTarget, fsTemp)) return Fail(fsTarget, "no temporary file beside the target");
  ZTempFile temp(FromFsPath(fsTemp));
  if (FAILED(WriteTemp(builder, temp.path(), creator))) return Fail(fsTarget, "writing or flushing the file");
  ZRefPtr<IZFsgReader> written;
  uint32_t count = 0;
  // Loading checks the CRC and the tables; the count ties the file to this builder, since a
  // well-formed file with another number of entries would pass the load alone.
  if (FAILED(LoadFsgFile(temp.path().c_str(), written.put())) || FAILED(written->GetCount(&count)) ||
      count != builder.entryCount()) {
    return Fail(fsTarget, "the written file does not read back");
  }
  written.reset();
  if (std::rename(fsTemp.c_str(), fsTarget.c_str()) != 0) return Fail(fsTarget, "moving it over the target");
  // The temporary name went away with the rename, so the guard has nothing left to look after.
  temp.Keep();
  return S_OK;
}
