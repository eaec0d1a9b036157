// The detect manager: the engine's top-level object. Its counted Init brings the engine up; it
// hands out detectors and loads sign files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zqbw/base.h"
#include "zqbw/local_detect.h"

constexpr CLSID CLSID_ZQBWDetectManagerImpl = MakeGuid("F858F809-EE32-4323-8CE6-9444A923EAFB");
constexpr IID IID_IZQBWDetectManager = MakeGuid("DB0FAA7C-ADBA-46CE-AEC4-4B1D72BD103B");

struct DetectManagerInitParam {
  uint32_t size;
  uint32_t reserved;
  // The sign-file manager's false-list notification sink; read only when size covers it.
  IUnknown* falseListSink;
};
constexpr uint32_t kDetectManagerInitParamMinSize = offsetof(DetectManagerInitParam, falseListSink);

struct SignFileEntry {
  const WCHAR* path;
  HRESULT result;  // out
};
struct OtherSignFileEntry {
  const void* file;
  HRESULT result;  // out: always E_NOTIMPL
};
struct SignFileList {
  uint32_t size;
  SignFileEntry* files;
  uint32_t fileCount;
  uint32_t loaded;  // out: entries whose result is not negative
  OtherSignFileEntry* others;
  uint32_t otherCount;
  uint32_t reserved;  // out: 0
};

struct UploadCtrlParam {
  uint32_t size;
  uint32_t flags;  // kUploadCtrlOff
};
constexpr uint32_t kUploadCtrlOff = 0x1;

class IZQBWDetectManager : public IUnknown {
 public:
  // Counted; param may be NULL.
  virtual HRESULT Init(const DetectManagerInitParam* param) = 0;
  virtual HRESULT UnInit(uint32_t reserved) = 0;
  // The detectors, the communicator and the global callback need Init; the proxy settings do not.
  virtual HRESULT CreateObject(REFIID iid, void** out) = 0;
  // S_OK when at least one file loaded, else E_FAIL.
  virtual HRESULT LoadSignFiles(SignFileList* list) = 0;
  virtual HRESULT Reserved(void* argument) = 0;  // E_NOTIMPL
  virtual HRESULT SetUploadCtrl(const UploadCtrlParam* param) = 0;
  virtual HRESULT LoadSignFile(const SignFileInfo* info) = 0;

 protected:
  ~IZQBWDetectManager() = default;
};
