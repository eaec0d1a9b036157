// Sign values and entry listing of RAR archives (format versions 2.x to 4.x).
#pragma once

#include <cstdint>

#include "fileinfo/file_feature_base.h"
#include "fileinfo/md5_accumulator.h"

class ZSequentialReader;

// The seven bytes that open every archive of these versions.
constexpr uint8_t kRarMarker[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};

class ZRarFeature final : public ZFileFeatureBase<ZRarFeature> {
 public:
  // A walk gives up after this many headers: no real archive has that many, and a hostile one
  // cannot keep the walk busy for ever.
  static constexpr uint32_t kMaxHeaders = 1u << 20;

  HRESULT Open(IZQFile* stream) override;
  HRESULT Close() override;
  HRESULT GetValue(uint32_t valueKind, uint32_t* value) override;
  HRESULT EnumEntries(IUnknown* sink) override;

 private:
  enum class DigestState : uint32_t { kNotComputed = 0, kComputed = 1, kFailed = 0xDEADBEEF };
  struct BaseHeader {
    uint16_t crc;
    uint8_t type;
    uint16_t flags;
    uint16_t size;
  };
  enum class Search { kFound, kEnd, kTooManyHeaders };

  // Moves the reader to the next file header and leaves it just after that header's base header.
  static Search FindFileHeader(ZSequentialReader& reader, BaseHeader& found, uint32_t& headersSeen);
  // Walks every file header from the first, digesting them and reporting entries to the sink.
  bool Walk(IZRarEntrySink* sink);

  ZRefPtr<IZQFile> stream_;
  DigestState digestState_ = DigestState::kNotComputed;
  uint64_t firstFileHeader_ = 0;
  BaseHeader lastFileHeader_{};
  Digest16 digest_{};
};
