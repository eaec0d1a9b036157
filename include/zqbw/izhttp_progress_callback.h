// The transfer sink of the HTTP client: a plain abstract class (no IUnknown) through which callers
// follow and cancel transfers. userData is the pointer the caller gave with the sink.
#pragma once

class IZHttpProgressCallback {
 public:
  // Nonzero to go on, 0 to abort the upload.
  virtual int OnSendData(int percent, double bytesPerSecond, double remainingSeconds, void* userData) = 0;
  // Nonzero to go on, 0 to abort the download.
  virtual int OnRecvData(int bytes, void* userData) = 0;
  // Nonzero to abort the transfer.
  virtual int IsCancelled(void* userData) = 0;

 protected:
  ~IZHttpProgressCallback() = default;
};
