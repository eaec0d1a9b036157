// The detect manager: the engine's top-level object, one per process. Its counted Init brings up
// the libcurl state and every component of the inner factory; it hands out detectors and the
// proxy settings and loads sign files; its last UnInit takes everything down again.
#pragma once

#include <cstdint>
#include <mutex>

#include "com/com_object.h"
#include "com/inner_component_factory.h"
#include "platform/ref_ptr.h"
#include "zqbw/izqbw_cloud_state_query.h"
#include "zqbw/izqbw_detect_manager.h"
#include "zqbw/izqbw_logic_process.h"
#include "zqbw/izqbw_logic_uploader.h"
#include "zqbw/izqbw_sign_library.h"

class ZQBWDetectManagerImpl final : public IZQBWDetectManager {
 public:
  // The components come from create; the process's one instance uses CreateComponent.
  explicit ZQBWDetectManagerImpl(ComponentCreator create);
  ZQBWDetectManagerImpl();
  ~ZQBWDetectManagerImpl();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ZQBW_REFCOUNTED_SINGLETON();

  HRESULT Init(const DetectManagerInitParam* param) override;
  HRESULT UnInit(uint32_t reserved) override;
  HRESULT CreateObject(REFIID iid, void** out) override;
  HRESULT LoadSignFiles(SignFileList* list) override;
  HRESULT Reserved(void*) override { return E_NOTIMPL; }
  HRESULT SetUploadCtrl(const UploadCtrlParam* param) override;
  HRESULT LoadSignFile(const SignFileInfo* info) override;

  int32_t initCount() const { return initCount_; }
  // Takes the engine down whatever the count: for a process that exits with it still up.
  void UnInitAll();

 private:
  HRESULT BringUp(const DetectManagerInitParam* param);
  void TakeDown();
  void ReleaseComponents();
  HRESULT CreateDetector(REFIID iid, void** out);

  std::recursive_mutex apiLock_;
  std::mutex signLock_;
  int32_t initCount_ = 0;
  bool curlHeld_ = false;
  ZInnerComponentFactory factory_;
  ZRefPtr<IZQBWSignLibrary> signLibrary_;
  ZRefPtr<IZQBWLogicUploader> logicUploader_;
  ZRefPtr<IZQBWLogicProcess> logicProcess_;
  ZRefPtr<IZQBWCloudStateQuery> cloudState_;
};

// The class-map creator: the process's one instance.
HRESULT CreateDetectManager(REFIID iid, void** out);
