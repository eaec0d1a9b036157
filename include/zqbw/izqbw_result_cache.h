// The result cache component: cloud verdicts and ZQS levels by file MD5 and application types by
// sign id, kept in ".che" files that every process loading the module shares.
#pragma once

#include <cstdint>

#include "zqbw/base.h"

constexpr IID IID_IZQBWResultCache = MakeGuid("93DE8E40-4705-4A3E-8591-5516F20CC2D9");

class IZQBWComponentSite;
struct NetDetectResult;

// Result kinds stored with a cached verdict.
constexpr uint32_t ZQBW_RESULT_KIND_GRAY = 1;
constexpr uint32_t ZQBW_RESULT_KIND_WHITE = 2;

// Every operation but Init, UnInit and Stop loads the three cache files on first use and returns
// E_FAIL when that is not possible (before Init, for one).
class IZQBWResultCache : public IUnknown {
 public:
  // S_FALSE when already initialised, E_POINTER without a site.
  virtual HRESULT Init(IZQBWComponentSite* site) = 0;
  // Saves the caches and empties them; S_FALSE when not initialised.
  virtual HRESULT UnInit() = 0;
  // found = 1 when the MD5 has an entry; a fresh entry writes the status (0 gray, 2 white) and the
  // file-type code of result. The status is cleared first in every case.
  virtual HRESULT GetCachedResult(const uint8_t* md5, NetDetectResult* result, uint8_t* found) = 0;
  // found = 1 when the MD5 has an entry; a fresh one writes level (which may be NULL).
  virtual HRESULT GetZQSLevelByCache(const uint8_t* md5, uint32_t* level, uint8_t* found) = 0;
  virtual HRESULT Reserved7(void* a, void* b) = 0;                             // E_NOTIMPL
  virtual HRESULT Reserved8(void* a, void* b, void* c, void* d) = 0;           // E_NOTIMPL
  virtual HRESULT Reserved9(void* a, void* b, void* c, void* d, void* e) = 0;  // E_NOTIMPL
  virtual HRESULT Reserved10(void* a) = 0;                                     // does nothing
  // time in seconds since 1970; resultKind ZQBW_RESULT_KIND_*.
  virtual HRESULT SetCachedResult(const uint8_t* md5, int64_t time, uint32_t fileKind, uint32_t resultKind) = 0;
  virtual HRESULT SetZQSLevel(const uint8_t* md5, uint32_t level, int64_t time) = 0;
  // Saves the three caches: 0, S_FALSE when none had anything to save, or the first failure.
  virtual HRESULT Flush() = 0;
  // S_OK without effect when signId or appType is 0.
  virtual HRESULT SetAppType(uint32_t signId, uint32_t appType, int64_t time) = 0;
  // appType = the cached type, or 0.
  virtual HRESULT GetAppType(uint32_t signId, uint32_t* appType) = 0;
  // Fetches the application-type lists newer than currentVersion and merges them into the
  // application-type cache file; newVersion receives the version the configuration announces.
  virtual HRESULT UpdateAppType(uint32_t currentVersion, uint32_t* newVersion) = 0;
  // Cancels a running download; final.
  virtual HRESULT Stop() = 0;

 protected:
  ~IZQBWResultCache() = default;
};
