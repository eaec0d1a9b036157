// The logic process: the background worker that runs the logic plugins in order.
#pragma once

#include <cstdint>

#include "zqbw/base.h"
#include "zqbw/izqbw_component_site.h"

constexpr IID IID_IZQBWLogicProcess = MakeGuid("66B8AA3C-3B1F-4A51-A940-11539527E48D");

// A plugin of the logic process; declared with the plugins.
class IZQBWLogicPlugin;

class IZQBWLogicProcess : public IUnknown {
 public:
  virtual HRESULT Init(IZQBWComponentSite* site) = 0;
  // 1 when not initialised.
  virtual HRESULT UnInit(uint32_t reserved) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT ForceWork() = 0;
  virtual HRESULT DoFalseWorkAndWait(uint32_t milliseconds) = 0;
  // flags bit 0: the early list, else the late list.
  virtual HRESULT AddPlugin(IZQBWLogicPlugin* plugin, const WCHAR* name, uint32_t flags) = 0;
  virtual void DoWork() = 0;

 protected:
  ~IZQBWLogicProcess() = default;
};
