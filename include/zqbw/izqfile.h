// The file-stream interface through which every analysed or written file is handled, and the
// factory that makes streams.
#pragma once

#include "zqbw/base.h"

constexpr GUID IID_IZQFile = MakeGuid("CDBC13C6-7CAF-4E2C-81B5-095908D268D4");
constexpr GUID IID_IZQfileCreator = MakeGuid("99E35EB2-73A2-400C-B50A-0EB4BC866935");

// Open flags.
constexpr uint32_t ZQFILE_READWRITE = 0x01;        // else read only
constexpr uint32_t ZQFILE_CREATE_ALWAYS = 0x02;    // always create, truncating; else must exist
constexpr uint32_t ZQFILE_TEMPORARY = 0x10;        // read-write, exclusive, delete on close
constexpr uint32_t ZQFILE_SHARE_READ_ONLY = 0x20;  // others may only read; else read, write, delete

// Seek origins.
constexpr uint32_t ZQFILE_BEGIN = 0;
constexpr uint32_t ZQFILE_CURRENT = 1;
constexpr uint32_t ZQFILE_END = 2;

class IZQFile : public IUnknown {
 public:
  virtual HRESULT Open(const WCHAR* path, uint32_t flags) = 0;
  virtual HRESULT Read(void* buf, uint32_t len, uint32_t* got) = 0;
  virtual HRESULT Write(const void* buf, uint32_t len, uint32_t* written) = 0;
  virtual HRESULT Seek(int32_t low, int32_t high, uint32_t origin, uint64_t* newPos) = 0;
  virtual HRESULT GetPosition(uint64_t* pos) = 0;
  virtual HRESULT SetSize(uint32_t low, int32_t high, uint64_t* newSize) = 0;
  virtual HRESULT GetSize(uint64_t* size) = 0;
  virtual HRESULT Flush() = 0;
  virtual HRESULT ReadAt(uint32_t offsetLow, int32_t offsetHigh, void* buf, uint32_t len, uint32_t* got) = 0;
  virtual HRESULT GetFileName(WCHAR* buf, uint32_t* len) = 0;

 protected:
  ~IZQFile() = default;
};

// Stream types of IZQfileCreator::CreateInstance.
constexpr uint32_t ZQFILE_TYPE_PLAIN = 1;  // any other type gives a block-cached stream

class IZQfileCreator : public IUnknown {
 public:
  virtual HRESULT CreateInstance(uint32_t type, IZQFile** out, uint32_t reserved) = 0;

 protected:
  ~IZQfileCreator() = default;
};
