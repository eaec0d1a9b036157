/*
 * Recognises the type of a stream and answers questions about its sign values and entries. Open
 * first lets the feature probe try; if that refuses the stream, tests of the first bytes decide,
 * and a file still unknown goes to the caller's fallback check. The outcome rests in kind_, probe_
 * and opened_, from which the later queries answer, so Open must come before them.
 */
#include "fileinfo/file_type_detector.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "com/call_guard.h"
#include "com/com_object.h"
#include "fileinfo/file_feature_probe.h"
#include "fileinfo/file_header_checks.h"
#include "fileinfo/file_type_codes.h"
#include "fileinfo/izq_file_type_detector.h"
#include "fileinfo/izqbw_emerg_check.h"
#include "fileinfo/symbian_probe.h"
#include "platform/logger.h"

namespace {

constexpr char kTag[] = "ZQFileTypeDetectorImpl";
constexpr uint32_t kHeaderTestBytes = 1024;

class ZQFileTypeDetectorImpl final : public IZQFileTypeDetector {
 public:
  ~ZQFileTypeDetectorImpl() { Close(); }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    return QueryInterfaceFrom(this, iid, out, {{&IID_IZQFileTypeDetector, this}});
  }
  ZQBW_REFCOUNTED_OBJECT();

  HRESULT Open(IZQFile* stream, IZQBWEmergCheck* fallback) override {
    return GuardCall(kTag, [&] { return OpenStream(stream, fallback); });
  }

  HRESULT Close() override {
    // kind_ survives the close, so GetType still answers afterwards; the next Open resets it.
    probe_.reset();
    opened_ = false;
    return S_OK;
  }

  HRESULT GetKind(int32_t* code) override {
    // Before a successful Open the call still returns S_OK but leaves *code untouched.
    if (opened_ && code) *code = FileTypeCodeOfKind(kind_);
    return S_OK;
  }

  HRESULT GetProperty(uint32_t index, uint32_t* value) override {
    if (!opened_ || !value) return E_FAIL;
    if (KindHasNoSignValues(kind_)) {
      *value = kAbsentSignValue;
      return S_OK;
    }
    return GuardCall(kTag, [&] { return probe_->GetValue(index < kSignPositions ? index : 9, value); });
  }

  HRESULT GetType(int32_t* kind) override {
    if (!kind) return E_POINTER;
    *kind = kind_;
    return S_OK;
  }

  HRESULT GetProperties(uint32_t mask, uint32_t values[16], uint32_t* present) override {
    if (!opened_ || !present || !values) return E_FAIL;
    std::fill(values, values + kSignPositions, kAbsentSignValue);
    // This exit doesn't write *present, so the caller must set it to 0 beforehand, as SignStage
    // does.
    if (KindHasNoSignValues(kind_)) return S_OK;
    return GuardCall(kTag, [&] {
      *present = 0;
      for (uint32_t i = 0; i < kSignPositions; ++i) {
        uint32_t value = kAbsentSignValue;
        // A mask of 0x8001 asks for positions 0 and 15. The bit is tested first so that an
        // unwanted value is never requested from the probe, and a position that fails keeps
        // kAbsentSignValue without failing the call.
        if (!(mask & (1u << i)) || FAILED(probe_->GetValue(i, &value))) continue;
        values[i] = value;
        *present |= 1u << i;
      }
      return S_OK;
    });
  }

  HRESULT EnumEntries(IUnknown* sink) override {
    if (!probe_) return E_UNEXPECTED;
    return GuardCall(kTag, [&] { return probe_->EnumEntries(sink); });
  }

 private:
  HRESULT OpenStream(IZQFile* stream, IZQBWEmergCheck* fallback) {
    // Resetting before the first exit keeps the kind of an earlier file from showing through a
    // failed Open.
    kind_ = kKindUnknown;
    if (!stream) {
      Close();
      return E_FAIL;
    }
    probe_.reset(new (std::nothrow) ZFileFeatureProbe());
    if (!probe_) {
      Close();
      return E_OUTOFMEMORY;
    }
    HRESULT hr = probe_->Open(stream);
    if (SUCCEEDED(hr)) {
      uint32_t formatCode = 0;
      hr = probe_->GetValue(kValueKindFormatCode, &formatCode);
      if (FAILED(hr)) {
        LogPrint(GetLogger(), LOG_WARNING, kTag, "format query failed: %x", static_cast<uint32_t>(hr));
        Close();
        return hr;
      }
      kind_ = FileKindOfFormat(formatCode);
      opened_ = true;
    } else if (ClassifyByHeaderTests(stream)) {
      opened_ = true;
      hr = S_OK;
    }
    // The fallback can name an unknown file but doesn't rescue a failed open: hr is still tested
    // below.
    if (kind_ == kKindUnknown && fallback && fallback->IsEmergFile(stream, nullptr)) kind_ = kKindFallback;
    if (FAILED(hr)) {
      Close();
      return hr;
    }
    return S_OK;
  }

  // The tests for files no feature object accepts; false when the first bytes cannot be read.
  bool ClassifyByHeaderTests(IZQFile* stream) {
    std::vector<uint8_t> first(kHeaderTestBytes);
    uint32_t got = 0;
    if (FAILED(stream->ReadAt(0, 0, first.data(), kHeaderTestBytes, &got))) return false;
    // A short file fills just part of the buffer, so the view ends at the bytes really read and
    // the zero padding is never tested.
    const ByteView bytes(first.data(), std::min(got, kHeaderTestBytes));
    const uint32_t symbian = ProbeSymbian(bytes);
    uint64_t size = 0;
    // Other Symbian results don't settle the kind and go on to the tests below.
    if (symbian == kFormatSymbianInstall || symbian == kFormatSymbian9Install) {
      kind_ = kKindSymbianInstall;
    } else if (IsAceArchive(bytes)) {
      kind_ = kKindAce;
    } else if (SUCCEEDED(stream->GetSize(&size))) {
      kind_ = FileKindOfFormat(ClassifyHeader(stream, bytes, size));
    }
    return true;
  }

  std::unique_ptr<ZFileFeatureProbe> probe_;
  int32_t kind_ = kKindUnknown;
  bool opened_ = false;
};

}  // namespace

HRESULT CreateFileTypeDetector(REFIID iid, void** out) {
  if (!out) return E_INVALIDARG;
  return GuardCall(kTag, [&] { return CreateAndQuery<ZQFileTypeDetectorImpl>(iid, out); });
}
