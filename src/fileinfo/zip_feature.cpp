/*
 * Finds a ZIP archive's central directory from the end of the file and derives a format code and
 * an MD5 digest from its headers, without unpacking an entry. Open only locates the directory; the
 * first GetValue or EnumEntries walks it and the outcome is kept until Close or another Open. Both
 * the digest and the entry listing go through WalkDirectory, which hands each header to a
 * callback. The listing needs the digest first, because that pass tells a plain archive from an
 * Android package.
 */
#include "fileinfo/zip_feature.h"

#include <algorithm>
#include <cinttypes>
#include <string>
#include <string_view>
#include <vector>

#include "platform/logger.h"
#include "fileinfo/feature_stream.h"
#include "fileinfo/file_type_codes.h"
#include "platform/byte_reader.h"

// The fields kept from one directory header, in stored order. flagsAndMethod joins two adjacent
// 16-bit fields, with the flags in the low half.
struct ZipDirectoryEntry {
  uint32_t flagsAndMethod;
  uint16_t dosDate;
  uint32_t crc32;
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint16_t nameLength;
  uint16_t extraLength;
  uint16_t commentLength;
  uint32_t externalAttributes;
};

namespace {

constexpr char kTag[] = "ZZipFeature";
constexpr uint32_t kEndRecordSignature = 0x06054B50;
constexpr uint32_t kDirectoryHeaderSignature = 0x02014B50;
constexpr uint32_t kEndRecordSize = 22;
constexpr uint32_t kDirectoryHeaderSize = 46;
// The end record may precede a comment of up to 65535 bytes.
constexpr uint32_t kEndRecordSearchSpan = 65536;
constexpr uint32_t kDirectoryAttribute = 0x10;

// False when the header does not start with the directory-header signature.
bool ParseDirectoryHeader(ByteView header, ZipDirectoryEntry& entry) {
  uint32_t signature = 0;
  if (!header.ReadU32(0, signature) || signature != kDirectoryHeaderSignature) return false;
  // Starts behind the signature and the two version fields.
  ByteCursor cursor(header, 8);
  entry.flagsAndMethod = cursor.U32();
  cursor.Skip(2);  // modification time
  entry.dosDate = cursor.U16();
  entry.crc32 = cursor.U32();
  entry.compressedSize = cursor.U32();
  entry.uncompressedSize = cursor.U32();
  entry.nameLength = cursor.U16();
  entry.extraLength = cursor.U16();
  entry.commentLength = cursor.U16();
  cursor.Skip(4);  // disk number, internal attributes
  entry.externalAttributes = cursor.U32();
  // One test covers the reads above, as the cursor remembers a failed one.
  return cursor.ok();
}

// The three root entries that make a ZIP archive an Android package.
struct PackageEntry {
  std::string_view name;
  bool found = false;
  uint32_t uncompressedSize = 0;
  uint32_t crc32 = 0;
};

}  // namespace

// A failed open ends closed, so later GetValue and EnumEntries calls return E_UNEXPECTED instead
// of using a half-located directory.
HRESULT ZZipFeature::Open(IZQFile* stream) {
  Close();
  stream_ = TakeStream(stream);
  if (!stream_) return E_INVALIDARG;
  uint64_t size = 0;
  // The size test must precede LocateDirectory, which subtracts the record size from the file size
  // without checking.
  if (FAILED(stream_->GetSize(&size)) || size < kEndRecordSize || !LocateDirectory(size)) {
    Close();
    return E_FAIL;
  }
  return S_OK;
}

bool ZZipFeature::LocateDirectory(uint64_t fileSize) {
  uint8_t last[kEndRecordSize];
  if (!ReadAtExact(stream_.get(), fileSize - kEndRecordSize, last, kEndRecordSize)) return false;
  uint32_t signature = 0;
  ByteView(last, kEndRecordSize).ReadU32(0, signature);
  bool found = false;
  // A signature in the last 22 bytes settles the matter: if that record is rejected, no backward
  // search follows.
  if (signature == kEndRecordSignature) {
    found = AcceptEndRecord(ByteView(last, kEndRecordSize), fileSize);
  } else {
    // A 1000-byte file gives min(978, 65536) + 22 = 1000, the whole file; a large one gives 65558
    // bytes.
    const uint32_t window =
        static_cast<uint32_t>(std::min<uint64_t>(fileSize - kEndRecordSize, kEndRecordSearchSpan)) + kEndRecordSize;
    std::vector<uint8_t> bytes(window);
    if (!ReadAtExact(stream_.get(), fileSize - window, bytes.data(), window)) return false;
    const ByteView view(bytes);
    // The first byte of the window is never a candidate.
    for (uint32_t at = window - kEndRecordSize; at >= 1 && !found; --at) {
      uint8_t first = 0;
      if (!view.ReadU8(at, first) || first != 'P' || !view.ReadU32(at, signature) || signature != kEndRecordSignature)
        continue;
      // A rejected candidate, such as signature bytes that happen to lie inside the comment, lets
      // the search go on towards the front.
      found = AcceptEndRecord(*view.Sub(at, kEndRecordSize), fileSize);
    }
  }
  if (!found) {
    LogPrint(GetLogger(), LOG_NORMAL, kTag, "no usable end of central directory");
    return false;
  }
  uint8_t head[4];
  uint32_t headSignature = 0;
  if (!ReadAtExact(stream_.get(), directoryOffset_, head, sizeof head) ||
      !ByteView(head, sizeof head).ReadU32(0, headSignature) || headSignature != kDirectoryHeaderSignature) {
    LogPrint(GetLogger(), LOG_WARNING, kTag, "no central directory at offset %" PRIu64, directoryOffset_);
    return false;
  }
  return true;
}

bool ZZipFeature::AcceptEndRecord(ByteView record, uint64_t fileSize) {
  // Skips the signature and the two disk numbers.
  ByteCursor cursor(record, 8);
  const uint16_t entriesOnDisk = cursor.U16();
  const uint16_t totalEntries = cursor.U16();
  const uint32_t directorySize = cursor.U32();
  const uint32_t directoryOffset = cursor.U32();
  if (!cursor.ok()) return false;
  // Some writers double the per-disk count.
  const uint32_t count = entriesOnDisk == 2u * totalEntries ? totalEntries : entriesOnDisk;
  // Each entry takes at least its fixed header, so three entries need 138 bytes or more.
  if (directorySize < count * uint64_t{kDirectoryHeaderSize}) return false;
  // The end of the directory is summed in 64 bits so that an offset and size that wrap in 32 bits
  // cannot pass.
  const uint64_t limit = fileSize - kEndRecordSize;
  // In a 1000-byte file the limit is 978: offset 900 with size 78 passes, size 79 does not. A bare
  // 22-byte end record has limit 0 and is refused.
  if (directoryOffset >= limit || uint64_t{directoryOffset} + directorySize > limit) return false;
  directoryOffset_ = directoryOffset;
  entryCount_ = count;
  digestState_ = DigestState::kNotComputed;
  return true;
}

HRESULT ZZipFeature::Close() {
  stream_.reset();
  digestState_ = DigestState::kNotComputed;
  directoryOffset_ = 0;
  entryCount_ = 0;
  formatCode_ = 0;
  digest_ = {};
  return S_OK;
}

template <typename WantsName, typename Visit>
bool ZZipFeature::WalkDirectory(WantsName wantsName, Visit visit) {
  ZSequentialReader reader(stream_.get(), directoryOffset_);
  // One buffer serves all entries, so a visitor may use the name only during its call.
  std::string name;
  for (uint32_t i = 0; i < entryCount_; ++i) {
    uint8_t header[kDirectoryHeaderSize];
    if (!reader.ReadExact(header, kDirectoryHeaderSize)) return false;
    ZipDirectoryEntry entry{};
    // A foreign header ends the directory early, which is not an error.
    if (!ParseDirectoryHeader(ByteView(header, kDirectoryHeaderSize), entry)) return true;
    const bool readName = wantsName(entry);
    if (readName) {
      name.resize(entry.nameLength);
      if (!reader.ReadExact(name.data(), entry.nameLength)) return false;
    } else {
      reader.Skip(entry.nameLength);
    }
    // The variable parts must be passed to land on the next header: name 11, extra 4 and no
    // comment put it 61 bytes after this one.
    reader.Skip(uint64_t{entry.extraLength} + entry.commentLength);
    visit(entry, readName ? &name : nullptr);
  }
  return true;
}

// A failure is remembered too, so an unreadable directory is walked and logged once per open.
bool ZZipFeature::EnsureDigest() {
  if (digestState_ == DigestState::kNotComputed) {
    digestState_ = ComputeDigest() ? DigestState::kComputed : DigestState::kFailed;
    if (digestState_ == DigestState::kFailed)
      LogPrint(GetLogger(), LOG_WARNING, kTag, "central directory at offset %" PRIu64 " unreadable", directoryOffset_);
  }
  return digestState_ == DigestState::kComputed;
}

bool ZZipFeature::ComputeDigest() {
  PackageEntry package[] = {{"classes.dex"}, {"AndroidManifest.xml"}, {"META-INF/MANIFEST.MF"}};
  ZMd5Accumulator allEntries;
  // Names are read only for lengths 11, 19 and 20, those of the three package entries; the rest
  // are skipped. Whether the archive is a package is known only after the walk, so the digest over
  // all entries is built alongside.
  const bool walked = WalkDirectory(
      [&](const ZipDirectoryEntry& entry) {
        return std::any_of(std::begin(package), std::end(package),
                           [&](const PackageEntry& p) { return p.name.size() == entry.nameLength; });
      },
      [&](const ZipDirectoryEntry& entry, const std::string* name) {
        // Comes before the name test, so that entries with unread names count as well.
        allEntries.UpdateU32(entry.uncompressedSize);
        allEntries.UpdateU32(entry.crc32);
        if (!name) return;
        for (PackageEntry& p : package) {
          if (*name != p.name) continue;
          // When a name occurs twice, the later header replaces the earlier values.
          p.found = true;
          p.uncompressedSize = entry.uncompressedSize;
          p.crc32 = entry.crc32;
        }
      });
  if (!walked) return false;
  const bool isPackage =
      std::all_of(std::begin(package), std::end(package), [](const PackageEntry& p) { return p.found; });
  if (!isPackage) {
    formatCode_ = kFormatZip;
    return allEntries.Final(digest_);
  }
  formatCode_ = kFormatApk;
  ZMd5Accumulator packageDigest;
  // Only the first two rows enter the package digest; the third merely helps to recognise a
  // package. The row order in the array therefore matters.
  for (int i = 0; i < 2; ++i) {
    packageDigest.UpdateU32(package[i].uncompressedSize);
    packageDigest.UpdateU32(package[i].crc32);
  }
  return packageDigest.Final(digest_);
}

HRESULT ZZipFeature::GetValue(uint32_t valueKind, uint32_t* value) {
  if (!BeginGetValue(value)) return E_INVALIDARG;
  if (!stream_) return E_UNEXPECTED;
  if (!EnsureDigest()) {
    // An unreadable directory reports format code 0 along with the failure.
    if (valueKind == kValueKindFormatCode) *value = 0;
    return E_FAIL;
  }
  // Kinds 9 to 12 select digest words 0 to 3, so kind 11 gives word 2.
  if (valueKind == kValueKindFormatCode) {
    *value = formatCode_;
  } else if (valueKind >= 9 && valueKind <= 12) {
    *value = DigestWord(digest_, valueKind - 9);
  }
  // Every other position is present and holds the absent marker.
  return S_OK;
}

HRESULT ZZipFeature::EnumEntries(IUnknown* sink) {
  if (!sink) return E_INVALIDARG;
  if (!stream_) return E_UNEXPECTED;
  // An Android package lists no entries.
  if (!EnsureDigest() || formatCode_ != kFormatZip) return E_FAIL;
  ZRefPtr<IZZipEntrySink> zipSink;
  if (FAILED(sink->QueryInterface(IID_IZZipEntrySink, zipSink.put_void())) || !zipSink) return E_FAIL;
  // Entries with the directory attribute get no name here, and the visitor drops them for that
  // reason.
  const bool walked = WalkDirectory(
      [](const ZipDirectoryEntry& entry) { return (entry.externalAttributes & kDirectoryAttribute) == 0; },
      [&](const ZipDirectoryEntry& entry, const std::string* name) {
        if (!name) return;
        // The name pointer refers to the walk's shared buffer and is overwritten by later entries,
        // so it holds only for the duration of OnEntry.
        const ArchiveEntryInfo info{entry.compressedSize, entry.uncompressedSize, entry.dosDate, name->c_str(),
                                    entry.nameLength};
        zipSink->OnEntry(&info, entry.flagsAndMethod, entry.externalAttributes);
      });
  return walked ? S_OK : E_FAIL;
}
