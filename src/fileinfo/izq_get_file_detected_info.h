// The file-info computation: a file's 108-byte record and extra data.
#pragma once

#include <cstdint>

#include "fileinfo/izqfile_info.h"
#include "zqbw/base.h"
#include "zqbw/izqfile.h"

constexpr GUID IID_IZQGetFileDetectedInfo = MakeGuid("7A7416EF-CE9C-4699-9EC3-50EC851DCA70");

class IZQBWEmergCheck;

// Native layout: the record holds pointers.
struct FileInfoOptions {
  uint32_t size;
  uint32_t disabledKindMask;
  IZQfileCreator* fileCreator;  // or NULL
};

// Request flags: bit i asks for sign i; bit 15 also asks for the full computation.
constexpr uint32_t kRequestFullSign = 0x8000;
constexpr uint32_t kRequestAnomalyFlags = 0x10000;
constexpr uint32_t kRequestSignsOnly = 0x7FFF;
constexpr uint32_t kRequestEverything = 0xFFFFFFFF;

// The configuration's defaults of the three limits.
constexpr uint32_t kDefaultMaxCalcMd5 = 0xA00000;
constexpr uint32_t kDefaultMaxCalcPeMd5 = 0x6400000;
constexpr uint32_t kDefaultMinAddFileInfo = 0x1400000;

struct FileInfoRequest {
  uint32_t size;
  const WCHAR* path;  // or NULL when a file is given
  uint32_t reserved;
  uint32_t maxCalcMd5;      // largest non-PE file that gets whole-file digests
  uint32_t maxCalcPeMd5;    // PE images above it get the partial digest
  uint32_t minAddFileInfo;  // PE images above it get the section list
  uint32_t flags;
  uint8_t force;  // whole-file digests for non-PE files above maxCalcMd5
  IZQFile* file;  // or NULL
  IZQBWEmergCheck* fallback;
};

class IZQGetFileDetectedInfo : public IUnknown {
 public:
  virtual HRESULT Init(const FileInfoOptions* options) = 0;
  virtual HRESULT UnInit() = 0;
  virtual HRESULT GetInfo(const FileInfoRequest* request, FileDetectedInfo* out) = 0;
  virtual HRESULT GetInfoEx(const FileInfoRequest* request, IZQFileInfo** info, HRESULT* result) = 0;

 protected:
  ~IZQGetFileDetectedInfo() = default;
};
