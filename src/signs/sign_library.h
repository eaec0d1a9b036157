// ZQLocalBWDetectorImpl2: the sign-library component. It embeds one local engine, configures it
// from the configuration, and keeps the sign-file rules: the sign-file manager's own ("self")
// sign file replaces every non-requisite file, and while it is loaded no non-requisite file is
// taken.
#pragma once

#include <mutex>
#include <vector>

#include "com/com_object.h"
#include "platform/ref_ptr.h"
#include "platform/wide_string.h"
#include "signs/local_bw_detector.h"
#include "zqbw/izqbw_local_engine.h"
#include "zqbw/izqbw_sign_library.h"

class ZQLocalBWDetectorImpl2 final : public IZQBWSignLibrary, public IZQBWLocalEngine {
 public:
  ZQLocalBWDetectorImpl2();
  ~ZQLocalBWDetectorImpl2();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ZQBW_REFCOUNTED_OBJECT();

  HRESULT Init(IZQBWComponentSite* site) override;
  HRESULT UnInit() override;
  HRESULT AppendSignFile(const SignFileInfo* info, bool self) override;
  HRESULT RemoveSignFile(uint32_t type, const WCHAR* path) override;
  HRESULT ClearOtherSignFiles() override;
  HRESULT SetPriorityFile(uint32_t type, const WCHAR* path) override;
  HRESULT AddLocalResult(uint32_t type, const LocalResultRecord* record, const char* virusName) override;
  HRESULT ResetLocalWhiteSigns(const LocalWhiteSignElement* records, uint32_t count) override;
  HRESULT QueryMemoryCache(uint32_t* count) override;

  HRESULT Detect(LocalDetectRequest* request) override;
  HRESULT FreeBuffer(VirusNameBlock* block) override;

 private:
  void ClearOtherSignFilesLocked();
  // Unloads the self sign file and deletes it when this process made it (and it is not the
  // shared backup copy).
  void DropSelfSignFileLocked();

  ZRefPtr<ZQLocalBWDetectorImpl> engine_;
  std::mutex lock_;  // the fields below
  bool initialised_ = false;
  WString backupPath_;
  WString selfPath_;
  bool selfLoaded_ = false;
  std::vector<WString> otherPaths_;
};

HRESULT CreateSignLibrary(REFIID iid, void** out);
HRESULT CreateLocalBWDetector(REFIID iid, void** out);
