// The packed-log sink: binary log records posted in batches from a database of their own.
#pragma once

#include <cstdint>

#include "zqbw/base.h"

constexpr IID IID_IZQBWLogUploadEx = MakeGuid("2CC54D2F-1F33-46D0-8B36-35699F3435DA");

class IZQBWLogUploadEx : public IUnknown {
 public:
  virtual HRESULT Init(int reserved) = 0;
  virtual HRESULT UnInit(int reserved) = 0;
  virtual HRESULT PostLog(uint16_t logType, uint16_t version, uint32_t length, const uint8_t* data) = 0;
  virtual HRESULT IsLogTypeEnabled(uint16_t logType, int* enabled) = 0;

 protected:
  ~IZQBWLogUploadEx() = default;
};
