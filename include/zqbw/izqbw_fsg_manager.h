// The sign-file manager: the update work on the shared sign files (fetch, incremental merge,
// false-positive work) that the logic process drives.
#pragma once

#include <cstdint>
#include <string>

#include "zqbw/base.h"
#include "zqbw/izqbw_component_site.h"

constexpr IID IID_IZQBWfsgManager = MakeGuid("4817DF4B-F3FF-4B8D-9B14-615C5622D50A");

class IZQBWfsgManager : public IUnknown {
 public:
  virtual HRESULT Init(IZQBWComponentSite* site) = 0;
  virtual HRESULT UnInit() = 0;
  virtual HRESULT Stop() = 0;
  // The sink is told through its first operation after the IUnknown three, with the argument 0.
  virtual HRESULT SetFalseNotifySink(IUnknown* sink) = 0;
  virtual HRESULT CheckFSGChanged(int32_t* mainExists) = 0;
  // 1 when a sign file is loaded, else 0.
  virtual HRESULT IsFSGLoaded() = 0;
  virtual HRESULT FetchWhiteFSG() = 0;
  virtual HRESULT DoFalseWork() = 0;
  virtual HRESULT NotifyDoFalseFSG() = 0;
  // 1 while false work is pending, else 0.
  virtual HRESULT IsDoFalsePending() = 0;
  virtual HRESULT WaitDoFalseFSG(uint32_t milliseconds) = 0;
  virtual HRESULT GetSignFileCount(uint32_t* count, const WCHAR* path) = 0;
  // 1 when an increment package is due, else 0.
  virtual HRESULT CheckIncrementWhiteZQG(std::u16string* url, uint32_t* version) = 0;
  virtual HRESULT DownLoadAndMergeIncrementWhiteZQG(const std::u16string* url, uint32_t version) = 0;

 protected:
  ~IZQBWfsgManager() = default;
};
