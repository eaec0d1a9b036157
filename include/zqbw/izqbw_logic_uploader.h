// The logic uploader: uploads queued samples, queued hashes and sign ids for the logic plugins.
#pragma once

#include <cstdint>

#include "zqbw/base.h"
#include "zqbw/izqbw_component_site.h"

constexpr IID IID_IZQBWLogicUploader = MakeGuid("53CD9DA4-D1B5-4D82-84C1-286C669F5F2B");

class IZQBWLogicUploader : public IUnknown {
 public:
  virtual HRESULT Init(IZQBWComponentSite* site) = 0;
  // 1 when not initialised.
  virtual HRESULT UnInit() = 0;
  virtual HRESULT Reserved() = 0;
  virtual HRESULT Stop() = 0;
  // count: the batch limit in, the number of items taken out (0 when no batch was taken).
  virtual HRESULT DoUploadFiles(int32_t* count) = 0;
  virtual HRESULT DoUploadMd5(int32_t* count) = 0;
  virtual HRESULT DoUploadSignID() = 0;
  virtual HRESULT SetCanUpload(uint32_t canUpload) = 0;

 protected:
  ~IZQBWLogicUploader() = default;
};
