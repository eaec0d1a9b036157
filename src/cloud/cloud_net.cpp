/*
 * Passes detection and upload calls to one query object and one uploader, which both work from a
 * single request header. Init fills that header and then gives its address to both members; until
 * it has succeeded, Detect and the two upload calls return E_FAIL. Stop, Resume and FreeBuffer
 * skip that check. The outcome of each file is left in its own record, and the return value of a
 * list call merely condenses those codes.
 */
#include "cloud/cloud_net.h"

#include "com/call_guard.h"
#include "common/fixed_values.h"
#include "platform/hresult.h"
#include "platform/wide_string.h"

// Two records that both carry E_FAIL give E_FAIL, while E_FAIL followed by S_OK gives S_OK, as
// does a NULL entry anywhere. A zero therefore doesn't prove success, and callers have to read
// each record's resultCode. Non-NULL records must have their result pointer set.
HRESULT CommonResultCode(NetDetectData* const* records, uint32_t count) {
  if (!records || count == 0 || !records[0]) return S_OK;
  const HRESULT first = records[0]->result->resultCode;
  for (uint32_t i = 1; i < count; ++i) {
    if (!records[i] || records[i]->result->resultCode != first) return S_OK;
  }
  return first;
}

ZQBWCloudNetImpl::ZQBWCloudNetImpl(ZHostIPCache* hosts) : uploader_(hosts), query_(hosts) {}

HRESULT ZQBWCloudNetImpl::QueryInterface(REFIID iid, void** out) {
  return GuardCall("ZQBWCloudNetImpl::QueryInterface", [&] {
    return QueryInterfaceFrom(this, iid, out, {{&IID_IZQBWCloudNet, this}});
  });
}

HRESULT ZQBWCloudNetImpl::Init(const CloudNetInitParam* param) {
  return GuardCall("ZQBWCloudNetImpl::Init", [&] {
    if (initialised_) return S_FALSE;
    if (!param) return E_INVALIDARG;
    const HRESULT hr = InitMembers(*param);
    // Set only after every step succeeded, so a failed Init can be tried again, while a repeated
    // one returns S_FALSE and ignores its parameter.
    if (SUCCEEDED(hr)) initialised_ = true;
    return hr;
  });
}

// The key is never logged: it signs every request and opens every sample archive.
HRESULT ZQBWCloudNetImpl::InitMembers(const CloudNetInitParam& param) {
  const std::string key = param.requestKey ? WideToUtf8(param.requestKey) : std::string(kDefaultRequestKey);
  const std::string product = param.channel ? WideToUtf8(param.channel) : std::string(kDefaultCloudProduct);
  // Key, product and P go in before the header's address is handed out below. The first failure
  // skips all later steps and becomes the result.
  HRESULT hr = header_.SetKey(key.c_str());
  if (SUCCEEDED(hr)) hr = header_.SetProduct(product.c_str());
  if (SUCCEEDED(hr)) hr = header_.SetP(kCloudP);
  if (SUCCEEDED(hr)) hr = uploader_.Init(&header_, param.config, nullptr);
  if (SUCCEEDED(hr)) {
    hr = query_.Init(&header_, param.statisticsSink, param.config, param.nameService, param.cloudState, param.costSink);
  }
  return hr;
}

HRESULT ZQBWCloudNetImpl::UnInit(uint32_t) {
  // The exchange lets just one of several concurrent callers see S_OK. Only the flag is cleared:
  // the uploader and the query are not told, and a later Init runs InitMembers on them again.
  return GuardCall("ZQBWCloudNetImpl::UnInit", [&] { return initialised_.exchange(false) ? S_OK : S_FALSE; });
}

HRESULT ZQBWCloudNetImpl::Detect(NetDetectData** records, uint32_t count, INetDetectCallback* callback,
                                 uint32_t msPerFile) {
  return GuardCall("ZQBWCloudNetImpl::Detect", [&] {
    if (!initialised_) return E_FAIL;
    // A limit of 0xFFFFFFFF becomes 15000 ms per file here; other values, 0 included, pass
    // unchanged.
    query_.Detect(records, count, callback, EffectiveQueryMsPerFile(msPerFile));
    return CommonResultCode(records, count);
  });
}

HRESULT ZQBWCloudNetImpl::UploadFiles(NetDetectData** records, uint32_t count, INetDetectCallback* callback,
                                      uint32_t timeoutMs, uint32_t compress, uint32_t limitSpeed,
                                      IZQfileCreator* creator, uint32_t* bytesSent) {
  return GuardCall("ZQBWCloudNetImpl::UploadFiles", [&] {
    if (!initialised_) return E_FAIL;
    uploader_.UploadFile(records, count, callback, EffectiveUploadTimeout(timeoutMs), compress, limitSpeed, creator,
                         bytesSent);
    return CommonResultCode(records, count);
  });
}

HRESULT ZQBWCloudNetImpl::UploadBuffer(const void* data, uint32_t length, uint32_t timeoutMs) {
  return GuardCall("ZQBWCloudNetImpl::UploadBuffer", [&] {
    if (!initialised_) return E_FAIL;
    return uploader_.UploadBuffer(data, length, EffectiveUploadTimeout(timeoutMs));
  });
}

HRESULT ZQBWCloudNetImpl::Stop(uint32_t flags) {
  return GuardCall("ZQBWCloudNetImpl::Stop", [&] {
    // The same flag bits go to the query and the uploader, and Resume has to be given those bits
    // to lift them from both.
    query_.Stop(flags);
    uploader_.SetStopFlags(flags);
    return S_OK;
  });
}

HRESULT ZQBWCloudNetImpl::Resume(uint32_t flags) {
  return GuardCall("ZQBWCloudNetImpl::Resume", [&] {
    query_.Resume(flags);
    uploader_.ClearStopFlag(flags);
    return S_OK;
  });
}

HRESULT ZQBWCloudNetImpl::FreeBuffer(void* block) {
  return GuardCall("ZQBWCloudNetImpl::FreeBuffer", [&] {
    query_.FreeBuffer(block);
    return S_OK;
  });
}
