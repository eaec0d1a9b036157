// What every feature object shares: Release that closes and destroys, the stream reference taken
// at Open, and the opening of GetValue.
#pragma once

#include <memory>

#include "fileinfo/izfile_feature.h"
#include "platform/hresult.h"
#include "platform/ref_ptr.h"

// Owns one feature object and releases it through its own Release.
struct ZFileFeatureRelease {
  void operator()(IZFileFeature* feature) const { feature->Release(); }
};
using ZFileFeaturePtr = std::unique_ptr<IZFileFeature, ZFileFeatureRelease>;

template <typename Derived>
class ZFileFeatureBase : public IZFileFeature {
 public:
  void Release() override {
    Close();
    delete static_cast<Derived*>(this);
  }

 protected:
  // The feature's own reference to the stream, or null when it is not an IZQFile.
  static ZRefPtr<IZQFile> TakeStream(IZQFile* stream) {
    ZRefPtr<IZQFile> own;
    if (stream && FAILED(stream->QueryInterface(IID_IZQFile, own.put_void()))) own.reset();
    return own;
  }
  // Writes the absent marker; false (E_INVALIDARG) for a null value.
  static bool BeginGetValue(uint32_t* value) {
    if (!value) return false;
    *value = kAbsentSignValue;
    return true;
  }
};
