/*
 * Computes the record of a file in stages that pass one info object along. GetInfoEx obtains a
 * stream, SignStage recognises the kind and collects the sign values, and with kRequestFullSign
 * FullStage adds digests and, for PE images, flags, signature and sections. Outcomes travel on two
 * channels: the HRESULT reports a failed call, while *result reports what became of the file, so a
 * caller must look at both. Init has to come first for requests that give a path without a stream.
 */
#include "fileinfo/get_file_detected_info.h"

#include <cstring>
#include <vector>

#include "com/object_factory.h"
#include "common/detect_result_codes.h"
#include "common/interface_assign.h"
#include "fileinfo/archive_file_info.h"
#include "fileinfo/file_kind_filter.h"
#include "fileinfo/file_type_codes.h"
#include "fileinfo/izq_file_type_detector.h"
#include "fileinfo/pe_feature.h"
#include "fileinfo/pe_flags.h"
#include "fileinfo/pe_partial_digest.h"
#include "fileinfo/whole_file_digest.h"
#include "platform/clock.h"
#include "platform/crc32.h"
#include "platform/logger.h"
#include "platform/version_resource.h"

namespace {

constexpr char kGetInfoTag[] = "ZQGetFileDetectedInfoImpl::GetInfoEx";
constexpr char kPeInfoTag[] = "ZQGetFileDetectedInfoImpl::GetPEInfo";
constexpr uint32_t kFileNameChars = 1024;
constexpr uint32_t kSignValueCount = 16;
// Bit 15 of the sign mask, matching sign[15], which holds the whole-file sign.
constexpr uint32_t kWholeFileSignBit = 0x8000;

std::string PathForLog(const WCHAR* path) { return path ? WideToAnsi(path) : std::string("NULL"); }

// The class chosen here must agree with the casts in NewEntrySink, which trusts the same kind
// value.
ZRefPtr<ZFileInfo> NewInfoForKind(int32_t kind) {
  switch (kind) {
    case kKindPe32:
      return ZRefPtr<ZFileInfo>(new ZPEFileInfo());
    case kKindZip:
      return ZRefPtr<ZFileInfo>(new ZZipFileInfo());
    case kKindRar:
      return ZRefPtr<ZFileInfo>(new ZRarFileInfo());
    default:
      return ZRefPtr<ZFileInfo>(new ZFileInfo());
  }
}

// The sink through which an archive feature reports entries into the info object.
ZRefPtr<IUnknown> NewEntrySink(int32_t kind, ZFileInfo* info) {
  if (kind == kKindZip) return ZRefPtr<IUnknown>(new ZZipEntrySink(static_cast<ZZipFileInfo*>(info)));
  if (kind == kKindRar) return ZRefPtr<IUnknown>(new ZRarEntrySink(static_cast<ZRarFileInfo*>(info)));
  return nullptr;
}

void LogSignValues(const FileDetectedInfo& record) {
  std::string text = "sign value(0-15):";
  for (uint32_t value : record.sign) text += " " + std::to_string(value);
  LogPrint(GetLogger(), LOG_NORMAL, nullptr, "%s", text.c_str());
}

SectionItem SectionItemOf(const PESection& section) {
  SectionItem item{};
  // The name fills its 8 bytes without a terminator, so it must not be read as a C string.
  std::memcpy(item.name, section.raw.data(), sizeof item.name);
  item.sizeOfRawData = section.sizeOfRawData;
  item.pointerToRawData = section.pointerToRawData;
  item.virtualSize = section.virtualSize;
  item.virtualAddress = section.virtualAddress;
  item.characteristics = section.characteristics;
  return item;
}

// A digest of part of the file would be a wrong digest: on a failed or short read both stay 0.
bool StoreWholeFileDigests(IZQFile* stream, FileDetectedInfo& record, WholeFileDigests& digests) {
  // record.fileSize must be set before this call. The caller's digests may hold usable partial
  // results even when false is returned, which PeFullStage relies on for the whole-file sign.
  if (!ComputeWholeFileDigests(stream, record.fileSize, &digests)) return false;
  std::memcpy(record.md5, digests.md5, sizeof digests.md5);
  record.crc32 = digests.crc32;
  return true;
}

// A PE image that is hashed whole gets its whole-file sign from the digest pass instead of a
// second read of the file: that sign is the CRC-32 of all but the last four bytes.
bool WholeFileSignFromDigestPass(const FileInfoRequest& request, uint64_t size) {
  // Both limits are inclusive. SignStage and PeFullStage ask this same question, the first to
  // leave the sign out and the second to fill it in; if their answers differed, the sign would be
  // missing or computed twice.
  return (request.flags & kRequestFullSign) && size <= request.maxCalcPeMd5 && size <= kPEWholeFileSignPartialAbove;
}

// Closes the recogniser however the sign stage ends.
struct DetectorCloser {
  IZQFileTypeDetector* detector;
  ~DetectorCloser() { detector->Close(); }
};

}  // namespace

ZQGetFileDetectedInfoImpl::~ZQGetFileDetectedInfoImpl() { UnInit(); }

HRESULT ZQGetFileDetectedInfoImpl::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  return QueryInterfaceFrom(this, iid, out, {{&IID_IZQGetFileDetectedInfo, this}});
}

HRESULT ZQGetFileDetectedInfoImpl::Init(const FileInfoOptions* options) {
  if (initialised_) {
    // A second Init without an UnInit fails and also tears down the first, so the object then
    // needs a new Init.
    UnInit();
    return E_FAIL;
  }
  if (options) {
    if (options->fileCreator) fileCreator_ = ZRefPtr<IZQfileCreator>(options->fileCreator);
    disabledKindMask_ = options->disabledKindMask;
  }
  // A creator from the options takes precedence over the default one.
  if (!fileCreator_) {
    const HRESULT hr = CreateHelperObject(IID_IZQfileCreator, fileCreator_.put_void());
    if (FAILED(hr)) {
      UnInit();
      return hr;
    }
  }
  initialised_ = true;
  return S_OK;
}

HRESULT ZQGetFileDetectedInfoImpl::UnInit() {
  initialised_ = false;
  // Init also comes here after a failure and the destructor after an earlier UnInit, so each step
  // must cope with members that are already empty.
  fileCreator_.reset();
  signatureCheck_.Unload();
  return S_OK;
}

HRESULT ZQGetFileDetectedInfoImpl::GetInfo(const FileInfoRequest* request, FileDetectedInfo* out) {
  ZRefPtr<IZQFileInfo> info;
  HRESULT result = ZQBW_E_FAIL;
  const HRESULT hr = GetInfoEx(request, info.put(), &result);
  // The detailed result is dropped, so S_OK doesn't prove that out was written: for a path that
  // can't be opened GetInfoEx returns S_OK without an info object, and out stays as it was.
  if (SUCCEEDED(hr) && info && out) std::memcpy(out, info->GetRecord(), sizeof(FileDetectedInfo));
  return hr;
}

HRESULT ZQGetFileDetectedInfoImpl::OpenRequestStream(const FileInfoRequest& request, ZRefPtr<IZQFile>& stream,
                                                     HRESULT& result) {
  if (request.file) {
    // The caller's stream is used as it is, without an Open.
    stream = ZRefPtr<IZQFile>(request.file);
    return S_OK;
  }
  // A path-only request needs the file creator of Init.
  if (!fileCreator_ || FAILED(fileCreator_->CreateInstance(0, stream.put(), 0))) return E_FAIL;
  if (FAILED(stream->Open(request.path, 0))) {
    // Just a failed Open counts as a missing file; a failed creator leaves the ZQBW_E_FAIL that
    // GetInfoEx stored.
    result = ZQBW_E_FILE_MISSING;
    return E_FAIL;
  }
  return S_OK;
}

HRESULT ZQGetFileDetectedInfoImpl::GetInfoEx(const FileInfoRequest* request, IZQFileInfo** info, HRESULT* result) {
  if (!request || !info || !result) return E_POINTER;
  return GuardCall(kGetInfoTag, [&]() -> HRESULT {
    if (!request->file && !request->path) {
      *result = E_INVALIDARG;
      return S_OK;
    }
    *result = ZQBW_E_FAIL;
    ZRefPtr<IZQFile> stream;
    if (FAILED(OpenRequestStream(*request, stream, *result))) return S_OK;

    ZRefPtr<ZFileInfo> fileInfo;
    const uint32_t start = GetTickCount();
    const HRESULT hr = SignStage(stream.get(), *request, fileInfo, *result);
    LogPrint(GetLogger(), LOG_NORMAL, kGetInfoTag,
             "Calc File Md5Get Sign, FileName:%s, FullSign:%d, ErrorCode:%x, TimeCost:%d",
             PathForLog(request->path).c_str(), (request->flags & kRequestFullSign) ? 1 : 0, hr,
             static_cast<int>(GetTickCount() - start));
    // The object is handed over before the failure test, so a caller whose file was refused by
    // kind still gets its kind and size.
    if (fileInfo) AssignInterface(info, static_cast<IZQFileInfo*>(fileInfo.get()));
    // Past this test fileInfo is set, since SignStage stores ZQBW_S_OK only after creating it.
    if (FAILED(hr) || FAILED(*result)) return hr;
    LogSignValues(*fileInfo->GetRecord());
    if (request->flags & kRequestFullSign) FullStage(stream.get(), *request, fileInfo.get(), *result);
    return S_OK;
  });
}

HRESULT ZQGetFileDetectedInfoImpl::SignStage(IZQFile* stream, const FileInfoRequest& request, ZRefPtr<ZFileInfo>& info,
                                             HRESULT& result) {
  const bool wantEntries = (request.flags & kRequestFullSign) != 0;
  uint64_t size = 0;
  HRESULT hr = stream->GetSize(&size);
  if (FAILED(hr)) return hr;
  // The record keeps the size in 32 bits: 4294967295 bytes still pass, one more ends here without
  // an info object.
  if (size > UINT32_MAX) {
    result = ZQBW_E_TOO_LARGE;
    return S_OK;
  }

  ZRefPtr<IZQFileTypeDetector> detector;
  hr = CreateHelperObject(IID_IZQFileTypeDetector, detector.put_void());
  if (FAILED(hr)) return hr;
  // Set before the recogniser opens the file, so a failure from here on reads as a sign failure,
  // while the earlier ones keep ZQBW_E_FAIL.
  result = ZQBW_E_SIGN_FAILED;
  // Declared after detector and so destroyed before it: Close runs while the reference is still
  // held.
  DetectorCloser closer{detector.get()};
  int32_t kind = kKindUnknown;
  hr = detector->Open(stream, request.fallback);
  if (SUCCEEDED(hr)) hr = detector->GetType(&kind);
  if (FAILED(hr)) return hr;

  info = NewInfoForKind(kind);
  const ZRefPtr<IUnknown> sink = wantEntries ? NewEntrySink(kind, info.get()) : nullptr;
  FileDetectedInfo& record = *info->GetRecord();
  // Kind and size are stored before the filter below, so a refused file still reports them.
  record.fileKind = kind;
  record.fileSize = static_cast<uint32_t>(size);

  if (!IsFileKindAccepted(kind, disabledKindMask_)) {
    result = ZQBW_E_KIND_REFUSED;
    return S_OK;
  }
  // Fallback files succeed without a query for sign values or entries.
  if (kind == kKindFallback) {
    result = ZQBW_S_OK;
    return S_OK;
  }
  // The low bits of the request flags double as the mask of wanted sign positions.
  uint32_t mask = request.flags;
  if (kind == kKindPe32 && size > request.maxCalcPeMd5) mask = kRequestSignsOnly;
  // Applies just to images within maxCalcPeMd5, so it never touches the mask replaced on the line
  // before. PeFullStage supplies the sign left out here.
  if (kind == kKindPe32 && WholeFileSignFromDigestPass(request, size)) mask &= ~kWholeFileSignBit;
  uint32_t signs[kSignValueCount] = {};
  // Must start at 0, because GetProperties leaves it unwritten for kinds without sign values.
  uint32_t present = 0;
  hr = detector->GetProperties(mask, signs, &present);
  if (FAILED(hr)) return hr;
  std::memcpy(record.sign, signs, sizeof signs);
  record.signPresentMask = present;
  // The outcome is ignored on purpose of the result below: a file whose entries can't be listed
  // still has its signs. The sink is null unless a full sign of a ZIP or RAR file was requested.
  detector->EnumEntries(sink.get());
  result = ZQBW_S_OK;
  return S_OK;
}

void ZQGetFileDetectedInfoImpl::FullStage(IZQFile* stream, const FileInfoRequest& request, ZFileInfo* info,
                                          HRESULT& result) {
  result = ZQBW_E_UNREADABLE;
  FileDetectedInfo& record = *info->GetRecord();
  if (record.fileKind != kKindPe32) {
    // The limit refuses the digests but keeps the signs already in the record, and force lifts it.
    // PE images take the other branch, where a large image gets a partial digest instead of a
    // refusal.
    if (record.fileSize > request.maxCalcMd5 && !request.force) {
      result = ZQBW_E_TOO_LARGE;
      return;
    }
    WholeFileDigests digests;
    if (StoreWholeFileDigests(stream, record, digests)) result = ZQBW_S_OK;
    return;
  }
  if (PeFullStage(stream, request, info)) result = ZQBW_S_OK;
}

bool ZQGetFileDetectedInfoImpl::PeFullStage(IZQFile* stream, const FileInfoRequest& request, ZFileInfo* info) {
  FileDetectedInfo& record = *info->GetRecord();
  // Sections are listed for images larger than minAddFileInfo; a file of exactly that size gets
  // none.
  const PeStageInput input{(request.flags & kRequestAnomalyFlags) != 0, record.fileSize > request.minAddFileInfo,
                           record.fileSize > request.maxCalcPeMd5};
  PEExtraInfo pe;
  // A refusal by the reader doesn't end the stage: flags, mask and digests are still produced, and
  // readerOpened matters again for the whole-file sign.
  const bool readerOpened = PeStage(stream, input, record, pe);
  pe.mask = static_cast<uint16_t>(record.evaluatedMask | kInfoMaskFullPe);
  pe.flags = record.flags;
  if (!input.partial) pe.flags |= kInfoFlagWholeImageHashed;
  if (!pe.sendSign.empty()) pe.flags |= kInfoFlagSigned;
  // The version check works from the path, so a request with a stream alone never gets this flag.
  if (request.path && GetFileVersionInfoSizeW(request.path, nullptr) != 0) pe.flags |= kInfoFlagHasVersion;
  record.flags = pe.flags;
  record.evaluatedMask = pe.mask;
  // Has to follow the flag and mask steps, because the section record stores both values.
  info->AddPEExtra(pe);
  LogPrint(GetLogger(), LOG_NORMAL, nullptr,
           "Get PE Extra Info, FileName:%s, PartMd5:%d, FileChileType:%u, FileSize:%u, SendSign:%s, RecSign:%s, "
           "SignVerifyResult:%d",
           PathForLog(request.path).c_str(), input.partial ? 1 : 0, pe.fileChileType, record.fileSize,
           pe.sendSign.c_str(), pe.recSign.c_str(), pe.verifyResult);
  if (!input.partial) {
    WholeFileDigests digests{};
    const bool complete = StoreWholeFileDigests(stream, record, digests);
    // Without a PE feature the recogniser answers no sign values, this one included. The sign needs
    // only the bytes before the tail, as when the PE feature reads it itself.
    if (readerOpened && WholeFileSignFromDigestPass(request, record.fileSize) && record.fileSize >= 4 &&
        digests.beforeTailRead) {
      // For a 100-byte image this CRC covers bytes 0 to 95. It is stored even if the digest pass
      // failed in the last four bytes, in which case the method still returns false.
      record.sign[15] = digests.crc32BeforeTail;
      record.signPresentMask |= kWholeFileSignBit;
    }
    return complete;
  }

  ZPEPartialDigest partialDigest;
  if (partialDigest.Open(stream) != 0 || partialDigest.Calc(record.md5) != 0) return false;
  // For a partly hashed image the CRC is taken over the digest bytes, not over the file, and
  // serves both as crc32 and as the whole-file sign.
  const uint32_t c = Crc32(record.md5, sizeof record.md5);
  record.crc32 = c;
  record.sign[15] = c;
  return true;
}

bool ZQGetFileDetectedInfoImpl::PeStage(IZQFile* stream, const PeStageInput& input, FileDetectedInfo& record,
                                        PEExtraInfo& pe) {
  ZPEReader reader;
  if (reader.Open(stream) != 0) return false;
  if (input.withAnomaly) {
    uint32_t anomaly = 0;
    // A failed anomaly query ends the stage early, without image type, signature or sections, yet
    // returns true because the reader did open the image.
    if (GetPEAnomalyFlags(&reader, &anomaly) != 0) return true;
    record.peAnomalyFlags = anomaly;
  }
  // Other images keep fileChileType at 0, for which AddPEExtra writes no image type record.
  if (reader.IsDll()) {
    pe.fileChileType |= kPEImageDll;
    GetDotNetFlags(&reader, &pe.fileChileType);
  }
  if (!input.partial) {
    const PEDataDirectory security = reader.DataDirectory(kPEDirSecurity);
    // A directory entry with a zero size or address counts as absent, and the signature is then
    // looked for in a catalog.
    const bool embedded = security.size != 0 && security.virtualAddress != 0;
    std::vector<WCHAR> name(kFileNameChars, 0);
    uint32_t length = kFileNameChars;
    // The name comes from the stream, so a request without a path can be verified too. length goes
    // in as the capacity and comes back as the name's length; more than 1024 or an empty name
    // skips the check and leaves the PE facts unsigned.
    if (SUCCEEDED(stream->GetFileName(name.data(), &length)) && length <= kFileNameChars && name[0] != 0) {
      const uint32_t start = GetTickCount();
      VerifySignature(name.data(), embedded, &pe.verifyResult, &pe.sendSign, &pe.recSign);
      // Without a signer string the kind stays kSignedNone, whatever the directory says.
      if (!pe.sendSign.empty()) pe.signedKind = embedded ? kSignedEmbedded : kSignedCatalog;
      LogPrint(GetLogger(), LOG_NORMAL, kPeInfoTag, "Signature Verify, FileName:%s, FileSize:%d, TimeCost:%ld",
               WideToAnsi(name.data()).c_str(), static_cast<int>(record.fileSize),
               static_cast<long>(GetTickCount() - start));
    } else {
      LogPrint(GetLogger(), LOG_ERROR, nullptr, "[ZQGetFileDetectedInfoImpl::GetPEInfo] Get FileName Failed");
    }
  }
  if (input.withSections) {
    // The whole list is copied here; the limit of 255 items is applied when the record is written.
    for (const PESection& section : reader.sections()) pe.sections.push_back(SectionItemOf(section));
  }
  return true;
}

int ZQGetFileDetectedInfoImpl::VerifySignature(const WCHAR* path, bool embedded, int32_t* verifyResult,
                                               std::string* sendSign, std::string* recSign) {
  return signatureCheck_.VerifySignature(path, embedded, verifyResult, sendSign, recSign);
}

HRESULT CreateGetFileDetectedInfo(REFIID iid, void** out) {
  return CreateAndQuery<ZQGetFileDetectedInfoImpl>(iid, out);
}
