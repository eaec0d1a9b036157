// ZQGetFileDetectedInfoImpl: computes a file's record and extra data — kind, sign values,
// digests, PE anomaly flags, signature and section list.
#pragma once

#include <string>

#include "com/com_object.h"
#include "fileinfo/file_info.h"
#include "fileinfo/izq_get_file_detected_info.h"
#include "fileinfo/signature_check.h"
#include "platform/ref_ptr.h"

class ZQGetFileDetectedInfoImpl final : public IZQGetFileDetectedInfo {
 public:
  ZQGetFileDetectedInfoImpl() = default;
  ~ZQGetFileDetectedInfoImpl();

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ZQBW_PLAIN_REFCOUNT();

  HRESULT Init(const FileInfoOptions* options) override;
  HRESULT UnInit() override;
  HRESULT GetInfo(const FileInfoRequest* request, FileDetectedInfo* out) override;
  HRESULT GetInfoEx(const FileInfoRequest* request, IZQFileInfo** info, HRESULT* result) override;

  // Checks the file's embedded or catalog signature and forms the two signer strings. 1, or 0
  // for a NULL path.
  int VerifySignature(const WCHAR* path, bool embedded, int32_t* verifyResult, std::string* sendSign,
                      std::string* recSign);

 private:
  struct PeStageInput {
    bool withAnomaly;
    bool withSections;
    bool partial;
  };

  HRESULT OpenRequestStream(const FileInfoRequest& request, ZRefPtr<IZQFile>& stream, HRESULT& result);
  HRESULT SignStage(IZQFile* stream, const FileInfoRequest& request, ZRefPtr<ZFileInfo>& info, HRESULT& result);
  void FullStage(IZQFile* stream, const FileInfoRequest& request, ZFileInfo* info, HRESULT& result);
  bool PeFullStage(IZQFile* stream, const FileInfoRequest& request, ZFileInfo* info);
  // False when the PE reader refuses the image (the recogniser then had no PE feature either).
  bool PeStage(IZQFile* stream, const PeStageInput& input, FileDetectedInfo& record, PEExtraInfo& pe);

  uint32_t disabledKindMask_ = 0;
  bool initialised_ = false;
  ZRefPtr<IZQfileCreator> fileCreator_;
  ZSignatureCheck signatureCheck_;
};

// The creator of CreateHelperObject.
HRESULT CreateGetFileDetectedInfo(REFIID iid, void** out);
