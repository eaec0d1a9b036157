// The object an optional file-API provider module hands out from its DllGetClassObject: it fills
// the module's table of file functions.
#pragma once

#include "zqbw/base.h"

constexpr GUID IID_IZQApiProvider = MakeGuid("572D5FB7-BF0A-4188-9116-86686A3AD032");

// Entries of the table; the module uses these five, each falling back to the operating system
// when empty.
constexpr uint32_t kApiTableSize = 90;
constexpr uint32_t kApiCreateFileW = 2;
constexpr uint32_t kApiReadFile = 3;
constexpr uint32_t kApiWriteFile = 4;
constexpr uint32_t kApiSetFilePointerEx = 12;
constexpr uint32_t kApiGetFileSizeEx = 14;

class IZQApiProvider : public IUnknown {
 public:
  virtual HRESULT Init() = 0;
  virtual HRESULT UnInit() = 0;
  // which -1 asks for every entry; *count holds the table's size on entry and the number of
  // entries filled on return.
  virtual HRESULT GetApiTable(int which, void** table, uint32_t* count) = 0;

 protected:
  ~IZQApiProvider() = default;
};

// The provider module's export: DllGetClassObject(GUID_NULL, IID_IZQApiProvider, &object) gives the
// provider object itself.
using DllGetClassObjectFn = HRESULT (*)(const GUID* clsid, const GUID* iid, void** out);
