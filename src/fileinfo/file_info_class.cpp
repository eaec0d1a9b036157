/*
 * Tells a host the exported type of a file, given as an open stream or as a path. Each call
 * creates its own recogniser, reads the internal kind from it and translates that into the
 * exported code, so the object keeps nothing between calls.
 */
#include "fileinfo/file_info_class.h"

#include <new>

#include "com/call_guard.h"
#include "com/com_object.h"
#include "com/object_factory.h"
#include "common/zqwin32_file.h"
#include "fileinfo/file_type_codes.h"
#include "fileinfo/izq_file_type_detector.h"
#include "platform/ref_ptr.h"
#include "zqbw/izqbw_file_info.h"

namespace {

// Kinds without an exported code of their own, such as kKindNe, kKindLe and kKindUnknown, come out
// as kZQBWFileTypeOther.
uint32_t ExportedTypeOfKind(int32_t kind) {
  switch (kind) {
    case kKindPe32:
      return kZQBWFileTypePe32;
    case kKindMsi:
      return kZQBWFileTypeMsi;
    case kKindApk:
      return kZQBWFileTypeApk;
    case kKindZip:
      return kZQBWFileTypeZip;
    case kKindRar:
      return kZQBWFileTypeRar;
    case kKindReserved:
      return kZQBWFileTypeReserved;
    case kKindAce:
      return kZQBWFileTypeAce;
    case kKindSymbianInstall:
      return kZQBWFileTypeSymbianInstall;
    default:
      return kZQBWFileTypeOther;
  }
}

class ZQBWFileInfoImpl final : public IZQBWFileInfo {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    return QueryInterfaceFrom(this, iid, out, {{&IID_IZQBWFileInfo, this}});
  }
  ZQBW_REFCOUNTED_OBJECT();

  HRESULT Init() override { return S_OK; }
  HRESULT UnInit() override { return S_OK; }

  HRESULT GetFileType(IZQFile* file, const WCHAR* path, uint32_t* type) override {
    return GuardCall("ZQBWFileInfoImpl::GetFileType", [&] { return DetectType(file, path, type); });
  }

 private:
  static HRESULT DetectType(IZQFile* file, const WCHAR* path, uint32_t* type) {
    if (!file && !path) return E_INVALIDARG;
    ZRefPtr<IZQFile> stream(file);
    // A stream from the caller wins and the path is then ignored.
    if (!stream) {
      IZQFile* plain = new (std::nothrow) ZQWin32File();
      if (!plain) return E_OUTOFMEMORY;
      stream = ZRefPtr<IZQFile>(plain);
      const HRESULT hr = stream->Open(path, 0);
      if (FAILED(hr)) return hr;
    }
    ZRefPtr<IZQFileTypeDetector> detector;
    HRESULT hr = CreateHelperObject(IID_IZQFileTypeDetector, detector.put_void());
    if (FAILED(hr)) return hr;
    int32_t kind = kKindUnknown;
    // With no fallback check passed, the recogniser can't answer kKindFallback here.
    hr = detector->Open(stream.get(), nullptr);
    if (SUCCEEDED(hr)) hr = detector->GetType(&kind);
    // Closing comes before the result is tested, so the recogniser lets go of its probe on the
    // failure path too.
    detector->Close();
    if (FAILED(hr)) return hr;
    // A null type is allowed: the caller then learns just whether recognition worked. On failure
    // *type keeps its old value.
    if (type) *type = ExportedTypeOfKind(kind);
    return S_OK;
  }
};

}  // namespace

HRESULT CreateZQBWFileInfo(REFIID iid, void** out) { return CreateAndQuery<ZQBWFileInfoImpl>(iid, out); }
