/*
 * Loads an fsg file into one memory block and answers lookups through pointers into it. Load reads
 * from a stream and Adopt takes a finished block; both end in Verify, which checks the shape, the
 * CRC if asked and the tables before it sets the pointers and loaded_. Interface methods that read
 * the image test loaded_ first, while BucketOf, SignIdAt and header() leave that to the caller. A
 * lookup goes from the high half of a key to a bucket, then from the bucket's start plus a
 * position to the sign id at that index.
 */
#include "signs/fsg_reader.h"

#include <algorithm>
#include <cstring>

#include "common/zqwin32_file.h"
#include "platform/byte_reader.h"
#include "platform/crc32.h"
#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/logger.h"
#include "platform/ref_ptr.h"
#include "platform/wide_string.h"
#include "signs/fsg_format.h"
#include "signs/fsg_version.h"

namespace {

constexpr char kLogTag[] = "ZFsgReader::Load";
// The image is read in pieces that stay in the cache until the CRC has run over them.
constexpr uint32_t kLoadPieceSize = 256 * 1024;

bool SameLocation(const FsgTableLocation& actual, const FsgTableLocation& expected) {
  return actual.offset == expected.offset && actual.size == expected.size &&
         actual.elementSize == expected.elementSize && actual.count == expected.count;
}

// The checks every loader has always made: a size within the file's length, the tag and 65536
// buckets. The headers are read from image; fileSize is the length of the whole file.
const char* CheckBasicShape(ByteView image, uint64_t fileSize) {
  uint32_t size = 0;
  uint32_t bucketCount = 0;
  char tag[4] = {};
  if (!image.ReadU32(offsetof(FsgFileHeader, size), size) || !image.ReadBytes(kFsgHeaderSize, tag, sizeof tag) ||
      !image.ReadU32(kFsgHeaderSize + offsetof(FsgSectionHeader, buckets.count), bucketCount)) {
    return "shorter than its headers";
  }
  // The section header was readable, so fileSize is above kFsgHeaderSize and the subtraction
  // cannot wrap. A file longer than its header says still passes; the extra bytes belong to no
  // table.
  if (size > fileSize - kFsgHeaderSize) return "header size beyond the end of the file";
  // Ensures room for the whole bucket table and, in Load, an image larger than the first 4096
  // bytes that are copied into it.
  if (size < kFsgMinBodySize) return "header size below the smallest file";
  if (std::memcmp(tag, kFsgSectionTag, sizeof tag) != 0) return "section tag is not \"fsfz\"";
  if (bucketCount != kFsgBucketCount) return "bucket count is not 65536";
  return nullptr;
}

// The tables must be where the format puts them for the file's entry count, and that count must
// agree with the size, so that every table lies inside the image.
const char* CheckTables(ByteView image, const FsgFileHeader& header, const FsgSectionHeader& section) {
  const uint32_t n = section.count;
  if (header.count != n) return "entry counts of the two headers differ";
  // The limit is tested first, because beyond it the 32-bit product could wrap and agree with a
  // small size by chance. Three entries need a size of exactly kFsgMinBodySize + 36.
  if (n > kFsgMaxEntries || header.size != kFsgMinBodySize + kFsgBytesPerEntry * n) {
    return "entry count does not agree with the size";
  }
  if (!SameLocation(section.buckets, {kFsgBucketTableOffset, kFsgBucketTableSize, 4, kFsgBucketCount})) {
    return "bucket table descriptor is not the fixed one";
  }
  // With three entries, the entry table lies at 262264 and takes 24 bytes, and the sign ids follow
  // at 262288 with 12 bytes.
  if (!SameLocation(section.entries, {kFsgEntryTableOffset, 8 * n, 8, n})) return "entry table descriptor is wrong";
  if (!SameLocation(section.signIds, {kFsgEntryTableOffset + 8 * n, 4 * n, 4, n})) {
    return "sign-id table descriptor is wrong";
  }
  if (!image.Contains(kFsgEntryTableOffset, static_cast<uint64_t>(kFsgBytesPerEntry) * n)) {
    return "tables beyond the image";
  }
  uint32_t previous = 0;
  for (uint32_t b = 0; b < kFsgBucketCount; ++b) {
    uint32_t start = 0;
    image.ReadU32(kFsgBucketTableOffset + 4ull * b, start);
    // Starts that never decrease and never pass n are what lets BucketOf subtract neighbours and
    // hand out pointers without checks of its own. Equal starts are allowed and mean an empty
    // bucket.
    if (start < previous) return "bucket starts decrease";
    if (start > n) return "bucket start beyond the entry count";
    previous = start;
  }
  return nullptr;
}

}  // namespace

HRESULT ZFsgReader::QueryInterface(REFIID iid, void** out) {
  IZFsgReader* main = this;
  return QueryInterfaceFrom(main, iid, out, {{&IID_IZFsgReader, main}});
}

HRESULT ZFsgReader::GetReserved1(uint32_t* value) {
  if (!value || !loaded_) return E_FAIL;
  *value = section_->reserved1;
  return S_OK;
}

HRESULT ZFsgReader::GetReserved0(uint32_t* value) {
  // Answers zero even before a file is loaded, unlike GetReserved1 and GetReserved2.
  if (!value) return E_FAIL;
  *value = 0;
  return S_OK;
}

HRESULT ZFsgReader::GetReserved2(uint32_t* value) {
  if (!value || !loaded_) return E_FAIL;
  *value = section_->reserved2;
  return S_OK;
}

HRESULT ZFsgReader::GetCount(uint32_t* count) {
  if (!count || !loaded_) return E_FAIL;
  *count = section_->count;
  return S_OK;
}

HRESULT ZFsgReader::GetReserved3(uint32_t*) { return E_FAIL; }

// Only the low byte of the build enters the decimal form, so build 258 shows as 2.
HRESULT ZFsgReader::GetVersion(uint32_t* version) {
  if (!version) return E_FAIL;
  if (!loaded_) return E_FAIL;
  *version = PackedVersionToDecimal(header_->date, header_->build);
  return S_OK;
}

HRESULT ZFsgReader::IsLoaded(int32_t* loaded) {
  if (!loaded) return E_FAIL;
  *loaded = loaded_ ? 1 : 0;
  return S_OK;
}

HRESULT ZFsgReader::NoOp() { return S_OK; }

// Lists the set bits among the low 16 of the type mask, each code in the first byte of its own
// 16-byte slot; the other bytes of a slot are left alone. A mask of 5 gives out[0] = 0, out[16] =
// 2 and a count of 2. The caller must provide room for up to 16 slots.
HRESULT ZFsgReader::GetKinds(uint8_t* out, int32_t* count) {
  if (!out || !count || !loaded_) return E_FAIL;
  int32_t written = 0;
  for (uint32_t code = 0; code < 16; ++code) {
    if (section_->typeMask & (1u << code)) out[16 * written++] = static_cast<uint8_t>(code);
  }
  *count = written;
  return S_OK;
}

// Needs a loaded reader. A bucket ends where the next one begins, and the last ends at
// entryCount_. Starts of 0, 2, 2, 5 give bucket 0 two entries, bucket 1 none and bucket 2 three,
// from index 2 on.
ZFsgReader::Bucket ZFsgReader::BucketOf(uint32_t value1) const {
  const uint32_t b = value1 >> 16;
  const uint32_t start = buckets_[b];
  const uint32_t end = b + 1 < bucketCount_ ? buckets_[b + 1] : entryCount_;
  const uint32_t count = end - start;
  // An empty bucket has null entries but still a start, so callers must go by the count.
  return Bucket{count ? entries_ + start : nullptr, count, start};
}

HRESULT ZFsgReader::GetBucket(uint32_t key, const FsgEntry** entries, uint32_t* count, uint32_t* start) {
  if (!entries || !count || !start || !loaded_) return E_FAIL;
  const Bucket bucket = BucketOf(key);
  *entries = bucket.entries;
  *count = bucket.count;
  *start = bucket.start;
  return S_OK;
}

HRESULT ZFsgReader::GetSignId(uint32_t index, uint32_t* signId) {
  // index counts over the whole file, not within a bucket: it is the start from GetBucket plus the
  // entry's position there.
  if (!signId || !loaded_ || index >= signIdCount_) return E_FAIL;
  *signId = signIds_[index];
  return S_OK;
}

HRESULT ZFsgReader::NextBucket(uint32_t key, uint32_t* nextKey) {
  if (!nextKey || !loaded_) return E_FAIL;
  // The search begins above the key's own bucket, so a walk over the file has to look at bucket 0
  // itself before the first call. A key of 0xFFFF0000 or more begins at 65536 and fails at once.
  for (uint32_t b = (key >> 16) + 1; b < bucketCount_; ++b) {
    if (BucketOf(b << 16).count != 0) {
      *nextKey = b << 16;
      return S_OK;
    }
  }
  return E_FAIL;
}

HRESULT ZFsgReader::Load(IZQFile* stream, bool verifyCrc) {
  // Once loaded, a reader refuses another image, so the pointers GetBucket gave out stay valid as
  // long as the reader lives.
  if (loaded_ || !stream) return E_FAIL;
  uint64_t fileSize = 0;
  if (FAILED(stream->GetSize(&fileSize)) || fileSize < kFsgMinFileSize) {
    LogPrint(GetLogger(), LOG_WARNING, kLogTag, "refused: shorter than %u bytes", kFsgMinFileSize);
    return E_FAIL;
  }
  uint8_t first[kFsgMinFileSize];
  uint32_t got = 0;
  if (FAILED(stream->ReadAt(0, 0, first, sizeof first, &got)) || got != sizeof first) {
    LogPrint(GetLogger(), LOG_WARNING, kLogTag, "refused: the first %u bytes could not be read", kFsgMinFileSize);
    return E_FAIL;
  }
  uint32_t size = 0;
  ByteView(first, sizeof first).ReadU32(offsetof(FsgFileHeader, size), size);
  // Added in 64 bits, since a size near the 32-bit limit would wrap with the header on top.
  const uint64_t imageSize = static_cast<uint64_t>(size) + kFsgHeaderSize;
  // This check has to precede the allocation: it bounds the size field, so a damaged header cannot
  // ask for more memory than the file is long.
  if (const char* reason = CheckBasicShape(ByteView(first, sizeof first), fileSize)) {
    LogPrint(GetLogger(), LOG_WARNING, kLogTag, "refused: %s", reason);
    return E_FAIL;
  }
  std::unique_ptr<uint8_t[]> image(new uint8_t[imageSize]);
  std::memcpy(image.get(), first, sizeof first);
  // The CRC runs over each piece just read, while it is still in the cache: a pass over the whole
  // image afterwards would fetch it from memory a second time.
  uint32_t bodyCrc = verifyCrc ? Crc32(first + kFsgHeaderSize, sizeof first - kFsgHeaderSize) : 0;
  // got equals piece whenever the loop goes on, so offset advances by whole pieces. An image of
  // 300004 bytes (3145 entries) takes two reads after the first 4096 bytes, of 262144 and 33764.
  for (uint64_t offset = sizeof first; offset < imageSize; offset += got) {
    const auto piece = static_cast<uint32_t>(std::min<uint64_t>(kLoadPieceSize, imageSize - offset));
    if (FAILED(stream->ReadAt(static_cast<uint32_t>(offset), static_cast<int32_t>(offset >> 32), image.get() + offset,
                              piece, &got)) ||
        got != piece) {
      LogPrint(GetLogger(), LOG_WARNING, kLogTag, "refused: the file ended before its header size");
      return E_FAIL;
    }
    // Handing in the CRC so far makes the pieces add up to the CRC of one unbroken run, which is
    // the value Verify compares.
    if (verifyCrc) bodyCrc = Crc32(image.get() + offset, piece, bodyCrc);
  }
  // The members change only from here on, so a failure above leaves the reader empty and able to
  // try another Load.
  image_ = std::move(image);
  imageSize_ = imageSize;
  return Verify(verifyCrc, bodyCrc);
}

HRESULT ZFsgReader::Adopt(std::unique_ptr<uint8_t[]> image, uint64_t size, bool verifyCrc) {
  if (loaded_ || !image) return E_FAIL;
  image_ = std::move(image);
  imageSize_ = size;
  // No CRC was computed on the way here, so Verify runs it over the image itself. The image
  // belongs to the reader now and is freed if refused.
  return Verify(verifyCrc, std::nullopt);
}

HRESULT ZFsgReader::Verify(bool verifyCrc, std::optional<uint32_t> bodyCrc) {
  const ByteView image(image_.get(), imageSize_);
  const char* reason = CheckBasicShape(image, image.size());
  FsgFileHeader header{};
  FsgSectionHeader section{};
  if (!reason) {
    image.ReadBytes(0, &header, sizeof header);
    image.ReadBytes(kFsgHeaderSize, &section, sizeof section);
    // CheckBasicShape has bounded header.size by the image, so this run stays inside it. The file
    // header lies outside the CRC, its date and build included.
    if (verifyCrc && (bodyCrc ? *bodyCrc : Crc32(image.data() + kFsgHeaderSize, header.size)) != header.crc) {
      reason = "CRC does not match";
    }
  }
  if (!reason) reason = CheckTables(image, header, section);
  if (reason) {
    LogPrint(GetLogger(), LOG_WARNING, kLogTag, "refused: %s", reason);
    Unload();
    return E_FAIL;
  }
  // The pointers look straight into image_ and are set only after CheckTables has tied each offset
  // and count to the fixed layout.
  header_ = reinterpret_cast<const FsgFileHeader*>(image_.get());
  section_ = reinterpret_cast<const FsgSectionHeader*>(image_.get() + kFsgHeaderSize);
  buckets_ = reinterpret_cast<const uint32_t*>(image_.get() + section.buckets.offset);
  entries_ = reinterpret_cast<const FsgEntry*>(image_.get() + section.entries.offset);
  signIds_ = reinterpret_cast<const uint32_t*>(image_.get() + section.signIds.offset);
  bucketCount_ = section.buckets.count;
  entryCount_ = section.entries.count;
  signIdCount_ = section.signIds.count;
  loaded_ = true;
  return S_OK;
}

// The table pointers lead into image_, so they must be cleared together with it.
void ZFsgReader::Unload() {
  loaded_ = false;
  image_.reset();
  imageSize_ = 0;
  header_ = nullptr;
  section_ = nullptr;
  buckets_ = nullptr;
  entries_ = nullptr;
  signIds_ = nullptr;
  bucketCount_ = entryCount_ = signIdCount_ = 0;
}

namespace {

ZRefPtr<ZFsgReader> LoadReader(IZQFile* stream) {
  ZRefPtr<ZFsgReader> reader(new ZFsgReader());
  if (FAILED(reader->Load(stream, true))) return nullptr;
  return reader;
}

}  // namespace

HRESULT LoadFsgStream(IZQFile* stream, IZFsgReader** out) {
  if (!stream || !out) return E_INVALIDARG;
  // A refused file sets *out to null, while the argument error above leaves it untouched. On
  // success detach passes the reference on to the caller.
  ZRefPtr<ZFsgReader> reader = LoadReader(stream);
  *out = reader.detach();
  return *out ? S_OK : E_FAIL;
}

ZRefPtr<ZFsgReader> OpenFsgFile(const WCHAR* path) {
  if (!path) return nullptr;
  ZRefPtr<IZQFile> stream(new ZQWin32File());
  if (FAILED(stream->Open(path, 0))) {
    LogPrint(GetLogger(), LOG_WARNING, kLogTag, "cannot open %s", WideToUtf8(path).c_str());
    return nullptr;
  }
  // The stream can be let go on return, because Load copies the image and keeps no pointer to the
  // stream.
  return LoadReader(stream.get());
}

HRESULT LoadFsgFile(const WCHAR* path, IZFsgReader** out) {
  if (!path || !out) return E_INVALIDARG;
  ZRefPtr<ZFsgReader> reader = OpenFsgFile(path);
  *out = reader.detach();
  return *out ? S_OK : E_FAIL;
}
