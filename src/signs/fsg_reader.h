// ZFsgReader: one fsg sign file held whole in memory and read in place. Loading checks every
// table against the image, so no lookup can reach outside it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "com/com_object.h"
#include "platform/ref_ptr.h"
#include "zqbw/izfsg_reader.h"
#include "zqbw/izqfile.h"
#include "zqbw/sign_records.h"

class ZFsgReader final : public IZFsgReader {
 public:
  ZFsgReader() = default;
  ZFsgReader(const ZFsgReader&) = delete;
  ZFsgReader& operator=(const ZFsgReader&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ZQBW_REFCOUNTED_OBJECT();
  // The references held now, for a caller that waits until only its own is left.
  uint32_t Holders() const noexcept { return refCount_.Count(); }

  HRESULT GetReserved1(uint32_t* value) override;
  HRESULT GetReserved0(uint32_t* value) override;
  HRESULT GetReserved2(uint32_t* value) override;
  HRESULT GetCount(uint32_t* count) override;
  HRESULT GetReserved3(uint32_t* value) override;
  HRESULT GetVersion(uint32_t* version) override;
  HRESULT IsLoaded(int32_t* loaded) override;
  HRESULT NoOp() override;
  HRESULT GetKinds(uint8_t* out, int32_t* count) override;
  HRESULT GetBucket(uint32_t key, const FsgEntry** entries, uint32_t* count, uint32_t* start) override;
  HRESULT GetSignId(uint32_t index, uint32_t* signId) override;
  HRESULT NextBucket(uint32_t key, uint32_t* nextKey) override;

  // Reads the whole file from the stream and verifies it. E_FAIL when already loaded, without a
  // stream, or for a file the checks refuse (logged); a failure leaves no image behind.
  HRESULT Load(IZQFile* stream, bool verifyCrc);
  // Takes an image built in memory and verifies it like a loaded file.
  HRESULT Adopt(std::unique_ptr<uint8_t[]> image, uint64_t size, bool verifyCrc);

  // For callers that already hold the reader: the bucket of key >> 16 without the interface.
  struct Bucket {
    const FsgEntry* entries;
    uint32_t count;
    uint32_t start;
  };
  Bucket BucketOf(uint32_t value1) const;
  uint32_t SignIdAt(uint32_t index) const { return signIds_[index]; }
  // The file header of a loaded reader (the CRC and version as stored).
  const FsgFileHeader& header() const { return *header_; }

 private:
  friend class ZObjectRefCount;  // deletes the object at its last release
  ~ZFsgReader() = default;
  // Checks the image and takes the table pointers; logs and frees the image on refusal. bodyCrc is
  // the CRC of the image after its file header when the caller already computed it.
  HRESULT Verify(bool verifyCrc, std::optional<uint32_t> bodyCrc);
  void Unload();

  bool loaded_ = false;
  uint64_t imageSize_ = 0;
  std::unique_ptr<uint8_t[]> image_;
  const FsgFileHeader* header_ = nullptr;
  const FsgSectionHeader* section_ = nullptr;
  const uint32_t* buckets_ = nullptr;
  const FsgEntry* entries_ = nullptr;
  const uint32_t* signIds_ = nullptr;
  uint32_t bucketCount_ = 0;
  uint32_t entryCount_ = 0;
  uint32_t signIdCount_ = 0;
};

// Opens path read-only through a plain file stream and loads it with the CRC check. E_INVALIDARG
// for a null path or out; the reader comes back with one reference.
HRESULT LoadFsgFile(const WCHAR* path, IZFsgReader** out);
// The same, as the concrete reader; null when the file cannot be opened or is refused.
ZRefPtr<ZFsgReader> OpenFsgFile(const WCHAR* path);
// The same, for a stream already open.
HRESULT LoadFsgStream(IZQFile* stream, IZFsgReader** out);
