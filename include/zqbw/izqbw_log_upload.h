// The text-log sink: components report statistics as short query-string texts tagged with a log
// type, and the sink queues and sends the ones its log profile accepts.
#pragma once

#include "zqbw/base.h"

// The sink answers both ids with the same interface.
constexpr IID IID_IZQBWLogUpload = MakeGuid("0ED3925E-A9BA-4DE4-8FF1-C4E6B618206C");
constexpr IID IID_IZQBWLogUploadAlt = MakeGuid("AF01C7DF-E791-490F-B8D6-89118FEB3FFB");

class IZQBWLogUpload : public IUnknown {
 public:
  virtual HRESULT Init(int reserved) = 0;
  virtual HRESULT UnInit(int reserved) = 0;
  virtual HRESULT SendLog(int logType, const char* text) = 0;
  virtual HRESULT IsLogTypeEnabled(int logType, int* enabled) = 0;
  virtual HRESULT SendLogEx(int logType, const char* text) = 0;

 protected:
  ~IZQBWLogUpload() = default;
};
