// Sign values of Windows Installer files: compound files whose root storage carries the
// installer class id.
#pragma once

#include <cstdint>

#include "fileinfo/file_feature_base.h"

// The first eight bytes of every compound file.
constexpr uint8_t kCompoundFileSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// {000C1080-0000-0000-C000-000000000046} as stored; the low three bits of the first byte are free,
// so 000C1080 to 000C1087 all mark an installer file.
constexpr uint8_t kInstallerClassId[16] = {0x80, 0x10, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00,
                                           0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46};
constexpr uint8_t kInstallerClassIdFreeBits = 0x07;

class ZMsiFeature final : public ZFileFeatureBase<ZMsiFeature> {
 public:
  HRESULT Open(IZQFile* stream) override;
  HRESULT Close() override;
  HRESULT GetValue(uint32_t valueKind, uint32_t* value) override;
  // Installer files have no entries to list.
  HRESULT EnumEntries(IUnknown* sink) override { return S_OK; }

 private:
  enum class State : uint32_t { kNotOpen = 0, kReady = 1, kOpenFailed = 0xDEADBEEF };

  bool Accept(IZQFile* stream);

  State state_ = State::kNotOpen;
  uint32_t sign0_ = kAbsentSignValue;
  uint32_t sign9_ = kAbsentSignValue;
};
