// Chooses and owns the one feature object of a file.
#pragma once

#include <cstdint>

#include "fileinfo/file_feature_base.h"
#include "platform/byte_reader.h"

// The feature object for a file that starts with these bytes, unopened; null for no known type.
ZFileFeaturePtr CreateFeatureForHeader(ByteView firstBytes);

class ZFileFeatureProbe {
 public:
  // Picks the feature by the first 128 bytes and opens it; fails when none fits or it refuses.
  HRESULT Open(IZQFile* stream);
  void Close() { feature_.reset(); }
  // E_UNEXPECTED without a feature object.
  HRESULT GetValue(uint32_t valueKind, uint32_t* value);
  HRESULT EnumEntries(IUnknown* sink);

 private:
  ZFileFeaturePtr feature_;
};
