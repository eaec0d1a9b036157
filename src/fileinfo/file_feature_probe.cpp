/*
 * Selects a feature by the file's leading signature and forwards calls to it once it has opened.
 * The signature only picks the candidate; the feature's own Open decides whether the file is
 * accepted.
 */
#include "fileinfo/file_feature_probe.h"

#include "fileinfo/feature_stream.h"
#include "fileinfo/msi_feature.h"
#include "fileinfo/pe_feature.h"
#include "fileinfo/rar_feature.h"
#include "fileinfo/zip_feature.h"

namespace {

constexpr uint32_t kProbeBytes = 128;

template <typename Feature>
ZFileFeaturePtr Make() {
  return ZFileFeaturePtr(new Feature());
}

}  // namespace

ZFileFeaturePtr CreateFeatureForHeader(ByteView firstBytes) {
  if (StartsWith(firstBytes, "MZ", 2) || StartsWith(firstBytes, "ZM", 2)) return Make<ZPEFeature>();
  if (StartsWith(firstBytes, "PK\x03\x04", 4) || StartsWith(firstBytes, "PK\x05\x06", 4)) return Make<ZZipFeature>();
  if (HasBytesAt(firstBytes, 0, kRarMarker, sizeof kRarMarker)) return Make<ZRarFeature>();
  if (HasBytesAt(firstBytes, 0, kCompoundFileSignature, sizeof kCompoundFileSignature)) return Make<ZMsiFeature>();
  return nullptr;
}

HRESULT ZFileFeatureProbe::Open(IZQFile* stream) {
  // Dropped first, so a failed Open does not leave the previous file's feature answering.
  Close();
  // Bytes the file does not have count as zero.
  uint8_t first[kProbeBytes] = {};
  ReadAtUpTo(stream, 0, first, kProbeBytes);
  ZFileFeaturePtr feature = CreateFeatureForHeader(ByteView(first, kProbeBytes));
  if (!feature) return E_FAIL;
  const HRESULT hr = feature->Open(stream);
  // The local pointer releases the refused feature on return, and Release closes it. Since
  // feature_ is set only after success, GetValue and EnumEntries then return E_UNEXPECTED.
  if (FAILED(hr)) return hr;
  feature_ = std::move(feature);
  return S_OK;
}

HRESULT ZFileFeatureProbe::GetValue(uint32_t valueKind, uint32_t* value) {
  return feature_ ? feature_->GetValue(valueKind, value) : E_UNEXPECTED;
}

HRESULT ZFileFeatureProbe::EnumEntries(IUnknown* sink) { return feature_ ? feature_->EnumEntries(sink) : E_UNEXPECTED; }
