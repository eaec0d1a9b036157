// The exported file-type query: a file's type in the class's own numbering.
#pragma once

#include "zqbw/base.h"
#include "zqbw/izqfile.h"

constexpr GUID CLSID_ZQBWFileInfoImpl = MakeGuid("FDD138A1-8539-4C91-B836-812031B902C6");
constexpr GUID IID_IZQBWFileInfo = MakeGuid("68B7D6CF-C5C2-428D-A271-57BECC1CF47A");

// The numbers GetFileType answers.
enum ZQBWFileType : uint32_t {
  kZQBWFileTypeOther = 0,
  kZQBWFileTypePe32 = 1,
  kZQBWFileTypeMsi = 2,
  kZQBWFileTypeApk = 3,
  kZQBWFileTypeZip = 4,
  kZQBWFileTypeRar = 5,
  kZQBWFileTypeReserved = 6,
  kZQBWFileTypeAce = 7,
  kZQBWFileTypeSymbianInstall = 8,
};

class IZQBWFileInfo : public IUnknown {
 public:
  virtual HRESULT Init() = 0;
  virtual HRESULT UnInit() = 0;
  // file or path (or both); with no file the path is opened read-only.
  virtual HRESULT GetFileType(IZQFile* file, const WCHAR* path, uint32_t* type) = 0;

 protected:
  ~IZQBWFileInfo() = default;
};
