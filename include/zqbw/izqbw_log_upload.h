// The text-log report sink: components hand it short "key=value&..." texts tagged with a log
// type, and it uploads those its remote profile asks for.
#pragma once

#include "zqbw/base.h"

constexpr IID IID_IZQBWLogUpload = MakeGuid("0ED3925E-A9BA-4DE4-8FF1-C4E6B618206C");

// Log types the components send.
constexpr int kLogTypeLocalDetectTime = 4;  // slow local detections

class IZQBWLogUpload : public IUnknown {
 public:
  virtual HRESULT Init(int reserved) = 0;
  virtual HRESULT UnInit(int reserved) = 0;
  // E_INVALIDARG unless initialised, text is not null and 0 < logType < 9999.
  virtual HRESULT SendLog(int logType, const char* text) = 0;
  virtual HRESULT IsLogTypeEnabled(int logType, int* enabled) = 0;
  virtual HRESULT SendLogEx(int logType, const char* text) = 0;

 protected:
  ~IZQBWLogUpload() = default;
};
