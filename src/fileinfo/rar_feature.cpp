/*
 * Walks the header chain of a RAR archive, digests the sizes and checksums it records and reports
 * its entries to a sink. Open checks the main header and remembers where the first file header
 * starts; each walk restarts there. FindFileHeader steps over other blocks, and Walk consumes the
 * fields, the name and the packed data of the file header it found. The digest state lets GetValue
 * reuse the result of one walk, while EnumEntries walks again on every call and replaces it.
 */
#include "fileinfo/rar_feature.h"

#include <string>

#include "fileinfo/feature_stream.h"
#include "fileinfo/file_type_codes.h"
#include "platform/byte_reader.h"
#include "platform/logger.h"

namespace {

constexpr char kTag[] = "ZRarFeature";
constexpr uint64_t kMainHeaderOffset = sizeof kRarMarker;
constexpr uint32_t kMainHeaderSize = 13;
constexpr uint8_t kMainHeaderType = 0x73;
constexpr uint8_t kFileHeaderType = 0x74;
constexpr uint8_t kEndOfArchiveType = 0x7B;
constexpr uint16_t kMainEncryptedHeaders = 0x80;
constexpr uint16_t kMainEncryptVersionByte = 0x200;
constexpr uint16_t kHasAddedSize = 0x8000;
constexpr uint16_t kUnicodeName = 0x200;
constexpr uint32_t kDirectoryAttribute = 0x10;
constexpr uint32_t kBaseHeaderSize = 7;
constexpr uint32_t kFileFieldsSize = 25;  // packed size .. attributes
// 7 + 25 = 32 bytes come before the file name.
constexpr uint32_t kFileHeaderFixedSize = kBaseHeaderSize + kFileFieldsSize;

struct FileFields {
  uint32_t packedSize;
  uint32_t unpackedSize;
  uint8_t hostOS;
  uint32_t fileCrc;
  uint32_t fileTime;
  uint16_t nameSize;
  uint32_t attributes;
};

// Expects kFileFieldsSize bytes. The fields are packed, with the CRC at offset 9 after the
// one-byte host OS, so they are read one by one and the order of these statements is the format.
FileFields ParseFileFields(ByteView bytes) {
  ByteCursor cursor(bytes);
  FileFields f{};
  f.packedSize = cursor.U32();
  f.unpackedSize = cursor.U32();
  f.hostOS = cursor.U8();
  f.fileCrc = cursor.U32();
  f.fileTime = cursor.U32();
  cursor.Skip(2);  // unpack version, method
  f.nameSize = cursor.U16();
  f.attributes = cursor.U32();
  return f;
}

}  // namespace

// The caller owns headersSeen and passes it to each call of a walk, so the limit covers the whole
// archive and not one search. A truncated header and a regular end block both give kEnd.
ZRarFeature::Search ZRarFeature::FindFileHeader(ZSequentialReader& reader, BaseHeader& found, uint32_t& headersSeen) {
  for (;;) {
    const uint64_t start = reader.position();
    uint8_t raw[kBaseHeaderSize];
    if (!reader.ReadExact(raw, kBaseHeaderSize)) return Search::kEnd;
    // Only headers count: the read that finds the end of the data is none.
    if (++headersSeen > kMaxHeaders) return Search::kTooManyHeaders;
    ByteCursor cursor(ByteView(raw, kBaseHeaderSize));
    BaseHeader header{};
    header.crc = cursor.U16();
    header.type = cursor.U8();
    header.flags = cursor.U16();
    header.size = cursor.U16();
    // A size below 7 would not even cover the header just read, so the chain ends here.
    if (header.size < kBaseHeaderSize) return Search::kEnd;
    // Tested before the added-size field is read: in a file header those four bytes are the packed
    // size, which Walk reads itself.
    if (header.type == kFileHeaderType) {
      found = header;
      return Search::kFound;
    }
    uint64_t addedSize = 0;
    if (header.flags & kHasAddedSize) {
      uint8_t added[4];
      uint32_t value = 0;
      if (!reader.ReadExact(added, sizeof added) || !ByteView(added, sizeof added).ReadU32(0, value))
        return Search::kEnd;
      addedSize = value;
    }
    // The header size counts the added-size field, so the next header lies size + added bytes
    // after this one's start: summed in 64 bits, every header moves the walk at least 7 bytes on.
    reader.SeekTo(start + header.size + addedSize);
    if (header.type == kEndOfArchiveType) return Search::kEnd;
  }
}

HRESULT ZRarFeature::Open(IZQFile* stream) {
  Close();
  stream_ = TakeStream(stream);
  if (!stream_) return E_INVALIDARG;
  uint8_t raw[kMainHeaderSize];
  if (!ReadAtExact(stream_.get(), kMainHeaderOffset, raw, kMainHeaderSize)) {
    Close();
    return E_FAIL;
  }
  // Starts at 2 to pass over the header's 16-bit CRC.
  ByteCursor cursor(ByteView(raw, kMainHeaderSize), 2);
  const uint8_t type = cursor.U8();
  const uint16_t flags = cursor.U16();
  const uint16_t size = cursor.U16();
  // With encrypted headers the file headers behind this one could not be parsed, so the archive is
  // refused at once.
  if (type != kMainHeaderType || size < kMainHeaderSize || (flags & kMainEncryptedHeaders)) {
    LogPrint(GetLogger(), LOG_NORMAL, kTag, "main header refused (type %02X, flags %04X)", type, flags);
    Close();
    return E_FAIL;
  }
  // The first block starts at 7 + 13 = 20, or at 21 when the flag announces an extra version byte.
  ZSequentialReader reader(stream_.get(),
                           kMainHeaderOffset + kMainHeaderSize + ((flags & kMainEncryptVersionByte) ? 1 : 0));
  BaseHeader header{};
  uint32_t headersSeen = 0;
  // A base header that starts at 20 ends at 27, the lowest position a found header can leave.
  if (FindFileHeader(reader, header, headersSeen) != Search::kFound || reader.position() < 27) {
    LogPrint(GetLogger(), LOG_NORMAL, kTag, "no file header");
    Close();
    return E_FAIL;
  }
  // The reader stands just behind the base header; going back 7 bytes gives Walk the header's
  // start.
  firstFileHeader_ = reader.position() - kBaseHeaderSize;
  lastFileHeader_ = header;
  return S_OK;
}

HRESULT ZRarFeature::Close() {
  stream_.reset();
  digestState_ = DigestState::kNotComputed;
  firstFileHeader_ = 0;
  lastFileHeader_ = {};
  digest_ = {};
  return S_OK;
}

// Directories and files both enter the digest, in archive order, whether or not a sink is given.
// Reaching kEnd completes the digest; an unreadable field, an overlong name or too many headers
// makes the walk fail.
bool ZRarFeature::Walk(IZRarEntrySink* sink) {
  ZSequentialReader reader(stream_.get(), firstFileHeader_);
  ZMd5Accumulator md5;
  uint32_t headersSeen = 0;
  std::string name;
  for (;;) {
    BaseHeader header{};
    const Search search = FindFileHeader(reader, header, headersSeen);
    if (search == Search::kTooManyHeaders) {
      LogPrint(GetLogger(), LOG_WARNING, kTag, "more than %u headers, walk abandoned", kMaxHeaders);
      return false;
    }
    if (search == Search::kEnd) break;
    lastFileHeader_ = header;
    uint8_t raw[kFileFieldsSize];
    if (!reader.ReadExact(raw, kFileFieldsSize)) return false;
    const FileFields fields = ParseFileFields(ByteView(raw, kFileFieldsSize));
    // This also keeps the skip at the end of the loop from going below zero.
    if (uint32_t{fields.nameSize} + kFileHeaderFixedSize > header.size) {
      LogPrint(GetLogger(), LOG_WARNING, kTag, "file name of %u bytes overruns its header", fields.nameSize);
      return false;
    }
    md5.UpdateU32(fields.unpackedSize);
    md5.UpdateU32(fields.fileCrc);
    uint32_t nameRead = 0;
    if (sink && !(fields.attributes & kDirectoryAttribute)) {
      name.assign(fields.nameSize, '\0');
      if (!reader.ReadExact(name.data(), fields.nameSize)) return false;
      nameRead = fields.nameSize;
      // A Unicode name is stored as the narrow name, a zero byte and the encoded wide name.
      const size_t length = (header.flags & kUnicodeName) ? name.find('\0') : std::string::npos;
      // The upper half of the packed DOS time is the date. The name points into a local string
      // that the next entry overwrites, so the sink must copy what it wants to keep.
      const ArchiveEntryInfo info{fields.packedSize, fields.unpackedSize, static_cast<uint16_t>(fields.fileTime >> 16),
                                  name.c_str(),
                                  static_cast<uint16_t>(length == std::string::npos ? fields.nameSize : length)};
      sink->OnEntry(&info, header.flags, fields.attributes, fields.hostOS);
    }
    // The packed data follows the header; both sizes are 32-bit, the sum is taken in 64 bits.
    reader.Skip(uint64_t{header.size} + fields.packedSize - kFileHeaderFixedSize - nameRead);
  }
  return md5.Final(digest_);
}

HRESULT ZRarFeature::GetValue(uint32_t valueKind, uint32_t* value) {
  if (!BeginGetValue(value)) return E_INVALIDARG;
  if (!stream_) return E_UNEXPECTED;
  if (valueKind == kValueKindFormatCode) {
    *value = kFormatRar;
    return S_OK;
  }
  // A failed walk is remembered too, so later requests do not repeat it.
  if (digestState_ == DigestState::kNotComputed)
    digestState_ = Walk(nullptr) ? DigestState::kComputed : DigestState::kFailed;
  // Kinds 9 to 12 select digest words 0 to 3.
  if (digestState_ != DigestState::kComputed || valueKind < 9 || valueKind > 12) return E_FAIL;
  *value = DigestWord(digest_, valueKind - 9);
  return S_OK;
}

HRESULT ZRarFeature::EnumEntries(IUnknown* sink) {
  if (!stream_) return E_UNEXPECTED;
  ZRefPtr<IZRarEntrySink> rarSink;
  // A sink without this interface is no error: the walk runs with none and still computes the
  // digest.
  if (sink && FAILED(sink->QueryInterface(IID_IZRarEntrySink, rarSink.put_void()))) rarSink.reset();
  digestState_ = Walk(rarSink.get()) ? DigestState::kComputed : DigestState::kFailed;
  return digestState_ == DigestState::kComputed ? S_OK : E_FAIL;
}
