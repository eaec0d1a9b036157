// The file-type recogniser: the kind of a file from its first bytes, its sixteen sign values and
// its archive entries.
#pragma once

#include <cstdint>

#include "zqbw/base.h"
#include "zqbw/izqfile.h"

class IZQBWEmergCheck;

constexpr GUID IID_IZQFileTypeDetector = MakeGuid("31F6D66B-5E5B-4F83-BFB8-5DB6C372EB1A");
constexpr GUID CLSID_ZQFileTypeDetector = IID_IZQFileTypeDetector;

class IZQFileTypeDetector : public IUnknown {
 public:
  // fallback may be null; it is asked only about files of unknown kind.
  virtual HRESULT Open(IZQFile* stream, IZQBWEmergCheck* fallback) = 0;
  // Releases the feature object; the kind stays readable through GetType.
  virtual HRESULT Close() = 0;
  // The FileTypeCode of the kind; writes nothing unless open.
  virtual HRESULT GetKind(int32_t* code) = 0;
  // One sign value; an index of 16 or more reads sign 9.
  virtual HRESULT GetProperty(uint32_t index, uint32_t* value) = 0;
  // The FileKind, also after Close.
  virtual HRESULT GetType(int32_t* kind) = 0;
  // The sign values whose mask bits are set; bit i of present tells that values[i] is real.
  virtual HRESULT GetProperties(uint32_t mask, uint32_t values[16], uint32_t* present) = 0;
  // Archive entries of ZIP and RAR files to an IZZipEntrySink or IZRarEntrySink.
  virtual HRESULT EnumEntries(IUnknown* sink) = 0;

 protected:
  ~IZQFileTypeDetector() = default;
};
