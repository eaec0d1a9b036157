// The emergency check: decides whether a file whose type is not checked locally still goes to the
// cloud. The file-type recogniser uses it as its fallback recogniser.
#pragma once

#include "zqbw/base.h"
#include "zqbw/izqfile.h"

constexpr GUID IID_IZQBWEmergCheck = MakeGuid("598047B7-10CB-4DC4-AB77-F941EACC611E");

class IZQBWEmergCheck : public IUnknown {
 public:
  // Nonzero for an emergency file; the file object, the path or both may be null.
  virtual BOOL IsEmergFile(IZQFile* file, const WCHAR* path) = 0;

 protected:
  ~IZQBWEmergCheck() = default;
};
