// A stream reader over an IZQFile that tries every failed operation once more: samples are often
// files another program is still writing or scanning, and a second attempt usually succeeds.
#pragma once

#include "common/stream_reader.h"
#include "platform/ref_ptr.h"
#include "zqbw/izqfile.h"

class ZRetryFile final : public IZStreamReader {
 public:
  ZRetryFile() = default;
  ~ZRetryFile() { Detach(); }
  ZRetryFile(const ZRetryFile&) = delete;
  ZRetryFile& operator=(const ZRetryFile&) = delete;

  // E_INVALIDARG for NULL.
  HRESULT Attach(IZQFile* stream);
  void Detach() { stream_.reset(); }

  HRESULT Read(void* buf, uint32_t len, uint32_t* got) override;
  HRESULT Seek(int32_t low, int32_t high, uint32_t origin, uint64_t* newPos) override;
  HRESULT GetSize(uint64_t* size) override;

 private:
  template <typename Call>
  HRESULT Retried(Call call);

  ZRefPtr<IZQFile> stream_;
};
