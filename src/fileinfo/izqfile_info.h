// The per-file info object: the 108-byte record and its extra data (PE typed records or an
// archive file list).
#pragma once

#include <cstdint>
#include <vector>

#include "zqbw/base.h"
#include "zqbw/file_detected_info.h"

constexpr GUID IID_IZQFileInfo = MakeGuid("50EEE286-87A7-40FA-9A40-654902013475");

class IZQFileInfo : public IUnknown {
 public:
  virtual FileDetectedInfo* GetRecord() = 0;
  // NULL when there are no extra bytes.
  virtual const uint8_t* GetExtraData() = 0;
  virtual uint32_t GetExtraSize() = 0;
  // 1 when the buffer holds the extra data, 0 when there are none.
  virtual int BuildExtraData(std::vector<uint8_t>& buffer) = 0;
  virtual uint32_t CalcExtraSize() = 0;

 protected:
  ~IZQFileInfo() = default;
};
