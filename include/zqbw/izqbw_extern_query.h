// The extern-query sender: turns the statistics of cloud queries and file-sign records into
// packed logs.
#pragma once

#include <cstdint>

#include "zqbw/base.h"
#include "zqbw/izqbw_component_site.h"

// The design leaves this id open; it is fixed here once.
constexpr IID IID_IZQBWExternQuery = MakeGuid("3F8A9C1D-2B4E-4F60-8D7A-5E6F708192A3");

class IZQBWExternQuery : public IUnknown {
 public:
  virtual HRESULT Init(IZQBWComponentSite* site) = 0;
  virtual HRESULT UnInit() = 0;
  virtual HRESULT SendQueryLog(const uint8_t* header, const uint8_t* fileRecords, uint16_t fileCount,
                               const uint8_t* attemptRecords, uint16_t attemptCount) = 0;
  virtual HRESULT SendFileSignLog(const uint8_t* record) = 0;

 protected:
  ~IZQBWExternQuery() = default;
};
