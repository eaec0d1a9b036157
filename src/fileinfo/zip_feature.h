// Sign values and entry listing of ZIP archives and Android packages, from the archive's own
// end-of-central-directory record and central directory.
#pragma once

#include <cstdint>

#include "fileinfo/file_feature_base.h"
#include "fileinfo/md5_accumulator.h"
#include "platform/byte_reader.h"

struct ZipDirectoryEntry;

class ZZipFeature final : public ZFileFeatureBase<ZZipFeature> {
 public:
  HRESULT Open(IZQFile* stream) override;
  HRESULT Close() override;
  HRESULT GetValue(uint32_t valueKind, uint32_t* value) override;
  HRESULT EnumEntries(IUnknown* sink) override;

 private:
  enum class DigestState : uint32_t { kNotComputed = 0, kComputed = 1, kFailed = 0xDEADBEEF };

  bool LocateDirectory(uint64_t fileSize);
  bool AcceptEndRecord(ByteView record, uint64_t fileSize);
  bool EnsureDigest();
  bool ComputeDigest();
  // Calls visit(entry, name) for each directory header; the name is read only when
  // wantsName(entry), else it is null. False when a header or a wanted name cannot be read.
  template <typename WantsName, typename Visit>
  bool WalkDirectory(WantsName wantsName, Visit visit);

  ZRefPtr<IZQFile> stream_;
  DigestState digestState_ = DigestState::kNotComputed;
  uint64_t directoryOffset_ = 0;
  uint32_t entryCount_ = 0;
  uint32_t formatCode_ = 0;
  Digest16 digest_{};
};
