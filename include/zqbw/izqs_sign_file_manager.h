// The ZQS local detect as the component factory and the updaters see it: loading and amending the
// ZQS sign database.
#pragma once

#include <cstdint>

#include "zqbw/base.h"
#include "zqbw/izqbw_component_site.h"

constexpr IID IID_IZQSSignFileManager = MakeGuid("2062B328-F742-4434-96B3-6BFE190126D2");

class IZQSSignFileManager : public IUnknown {
 public:
  virtual HRESULT Init(IZQBWComponentSite* site) = 0;
  virtual HRESULT UnInit() = 0;
  virtual HRESULT ReloadSignFile(const WCHAR* path, int32_t dynamic) = 0;
  virtual HRESULT AddDetectResult(const uint8_t sign[16], uint32_t leval, uint32_t signId) = 0;

 protected:
  ~IZQSSignFileManager() = default;
};
