// The sign library: which sign files the local engine matches, and the results fed back to it.
#pragma once

#include <cstdint>

#include "zqbw/base.h"
#include "zqbw/local_detect.h"

constexpr IID IID_IZQBWSignLibrary = MakeGuid("BF7C0C4F-B5C6-4D8E-BA84-4CA26E58E5A2");

class IZQBWComponentSite;

// QueryInterface answers IUnknown and this interface with it, IID_IZQBWLocalEngine with the
// detection interface of the same component.
class IZQBWSignLibrary : public IUnknown {
 public:
  // S_FALSE when initialised already, E_INVALIDARG without a site.
  virtual HRESULT Init(IZQBWComponentSite* site) = 0;
  virtual HRESULT UnInit() = 0;
  // self: the sign-file manager's own sign file, which replaces every non-requisite one. While it
  // is loaded a non-requisite file is ignored with S_FALSE.
  virtual HRESULT AppendSignFile(const SignFileInfo* info, bool self) = 0;
  // Waits until no detection uses the file; an unknown path gives 0.
  virtual HRESULT RemoveSignFile(uint32_t type, const WCHAR* path) = 0;
  virtual HRESULT ClearOtherSignFiles() = 0;
  // Type kSignFileTypeFsg: the file matched before everything else.
  virtual HRESULT SetPriorityFile(uint32_t type, const WCHAR* path) = 0;
  // kLocalResultWhite or kLocalResultBlack; virusName for black results (null: a default name).
  virtual HRESULT AddLocalResult(uint32_t type, const LocalResultRecord* record, const char* virusName) = 0;
  // Replaces the dynamic white signs by these.
  virtual HRESULT ResetLocalWhiteSigns(const LocalWhiteSignElement* records, uint32_t count) = 0;
  // Dynamic white signs ever inserted (clearing does not lower it).
  virtual HRESULT QueryMemoryCache(uint32_t* count) = 0;

 protected:
  ~IZQBWSignLibrary() = default;
};
