/*
 * Forwards each stream operation through Retried, which runs it a second time with the same
 * arguments if the first attempt fails. Without an attached stream the operations give E_FAIL.
 */
#include "common/retry_file.h"

#include "platform/hresult.h"

template <typename Call>
HRESULT ZRetryFile::Retried(Call call) {
  if (!stream_) return E_FAIL;
  const HRESULT first = call(stream_.get());
  // The second result is returned as it is, success or failure.
  return SUCCEEDED(first) ? first : call(stream_.get());
}

HRESULT ZRetryFile::Attach(IZQFile* stream) {
  if (!stream) return E_INVALIDARG;
  stream_ = ZRefPtr<IZQFile>(stream);
  return S_OK;
}

HRESULT ZRetryFile::Read(void* buf, uint32_t len, uint32_t* got) {
  return Retried([&](IZQFile* s) { return s->Read(buf, len, got); });
}

HRESULT ZRetryFile::Seek(int32_t low, int32_t high, uint32_t origin, uint64_t* newPos) {
  return Retried([&](IZQFile* s) { return s->Seek(low, high, origin, newPos); });
}

HRESULT ZRetryFile::GetSize(uint64_t* size) {
  return Retried([&](IZQFile* s) { return s->GetSize(size); });
}
