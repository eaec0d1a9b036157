/*
 * Lays out an fsg file from a table descriptor and delivers it to a stream, as a loaded reader, or
 * both. BuildFsgHeaders checks the descriptor and must run first, because the other two steps copy
 * the headers it fills; WriteFsgFile keeps that order. ForEachBodyPiece gives one table order to
 * the CRC, the stream and the image alike, so the three agree on the bytes.
 */
#include "signs/fsg_writer.h"

#include <cstring>
#include <memory>

#include "platform/crc32.h"
#include "platform/hresult.h"
#include "platform/ref_ptr.h"
#include "signs/fsg_reader.h"

namespace {

// The pieces of the file after the two headers, in file order.
struct FsgBodyPiece {
  const void* data;
  uint32_t size;
};

uint32_t EntryCountOf(const FsgTableDescriptor& d) {
  // Null entries make an empty table whatever the count says, and so does a count of zero or less.
  return d.entries && d.entryCount > 0 ? static_cast<uint32_t>(d.entryCount) : 0;
}

template <typename Visit>
void ForEachBodyPiece(const FsgTableDescriptor& d, Visit visit) {
  visit(FsgBodyPiece{d.buckets, kFsgBucketTableSize});
  const uint32_t n = EntryCountOf(d);
  if (n == 0) return;
  visit(FsgBodyPiece{d.entries, n * static_cast<uint32_t>(sizeof(FsgEntry))});
  visit(FsgBodyPiece{d.signIds, n * 4});
}

bool WriteAll(IZQFile* stream, const void* data, uint32_t size, HRESULT& failure) {
  uint32_t written = 0;
  const HRESULT hr = stream->Write(data, size, &written);
  if (FAILED(hr)) {
    failure = hr;
    return false;
  }
  // A short write that reports success still counts as a failure, or the file would lack bytes
  // unnoticed.
  if (written != size) {
    failure = E_FAIL;
    return false;
  }
  return true;
}

}  // namespace

HRESULT BuildFsgHeaders(const FsgTableDescriptor& d, FsgFileHeader* header, FsgSectionHeader* section) {
  // Entries and sign ids share one index, so their counts must match.
  if (!header || !section || !d.buckets || d.bucketCount != kFsgBucketCount || d.entryCount != d.signIdCount) {
    return E_FAIL;
  }
  const uint32_t n = EntryCountOf(d);
  if (n > kFsgMaxEntries || (n && !d.signIds)) return E_FAIL;
  *section = FsgSectionHeader{};
  std::memcpy(section->tag, kFsgSectionTag, sizeof section->tag);
  section->count = n;
  section->reserved1 = d.reserved1;
  section->reserved2 = d.reserved2;
  section->typeMask = d.typeMask;
  section->buckets = {kFsgBucketTableOffset, kFsgBucketTableSize, 4, kFsgBucketCount};
  section->entries = {kFsgEntryTableOffset, 8 * n, 8, n};
  section->signIds = {kFsgEntryTableOffset + 8 * n, 4 * n, 4, n};
  // The fourth table is empty, and its offset is the end of the file: 262300 for three entries.
  section->fourth = {kFsgEntryTableOffset + kFsgBytesPerEntry * n, 0, kFsgFourthElementSize, 0};

  *header = FsgFileHeader{};
  std::memcpy(header->magic, kFsgMagic, sizeof header->magic);
  header->format = kFsgFormat;
  header->date = d.date;
  header->build = static_cast<uint16_t>(d.build);
  header->count = n;
  header->size = kFsgMinBodySize + kFsgBytesPerEntry * n;
  // Starts at the section header and runs on through the tables, the same bytes the reader sums.
  // The file header stays outside, which is why the result can be stored in it.
  uint32_t crc = Crc32(section, sizeof *section);
  ForEachBodyPiece(d, [&](const FsgBodyPiece& piece) { crc = Crc32(piece.data, piece.size, crc); });
  header->crc = crc;
  return S_OK;
}

HRESULT WriteFsgImage(IZQFile* stream, const FsgTableDescriptor& d, const FsgFileHeader& header,
                      const FsgSectionHeader& section) {
  if (!stream) return E_FAIL;
  HRESULT failure = S_OK;
  if (!WriteAll(stream, &header, sizeof header, failure) || !WriteAll(stream, &section, sizeof section, failure)) {
    return failure;
  }
  ForEachBodyPiece(d, [&](const FsgBodyPiece& piece) {
    // The visitor cannot stop the walk, so after a failure the remaining pieces are skipped here
    // and the first error is the one returned.
    if (SUCCEEDED(failure)) WriteAll(stream, piece.data, piece.size, failure);
  });
  return failure;
}

HRESULT BuildFsgImage(const FsgTableDescriptor& d, const FsgFileHeader& header, const FsgSectionHeader& section,
                      IZFsgReader** out) {
  if (!out) return E_FAIL;
  *out = nullptr;
  const uint64_t imageSize = static_cast<uint64_t>(header.size) + kFsgHeaderSize;
  std::unique_ptr<uint8_t[]> image(new uint8_t[imageSize]);
  uint64_t at = 0;
  auto put = [&](const void* data, uint32_t size) {
    // A piece that would not fit is left out, so nothing is copied past the end of the block.
    if (size == 0 || at + size > imageSize) return;
    std::memcpy(image.get() + at, data, size);
    at += size;
  };
  put(&header, sizeof header);
  put(&section, sizeof section);
  ForEachBodyPiece(d, [&](const FsgBodyPiece& piece) { put(piece.data, piece.size); });
  // The block starts uninitialised, so it may be used only when the pieces have filled it to the
  // last byte.
  if (at != imageSize) return E_FAIL;
  ZRefPtr<ZFsgReader> reader(new ZFsgReader());
  // The image passes through the same checks as a file read from a stream; if it is refused, *out
  // stays null.
  const HRESULT hr = reader->Adopt(std::move(image), imageSize, true);
  if (FAILED(hr)) return hr;
  *out = reader.detach();
  return S_OK;
}

HRESULT WriteFsgFile(IZQFile* stream, const FsgTableDescriptor& d, IZFsgReader** imageOut) {
  if (!stream && !imageOut) return E_FAIL;
  FsgFileHeader header;
  FsgSectionHeader section;
  HRESULT hr = BuildFsgHeaders(d, &header, &section);
  // The image comes first, so when both are asked for, tables that the reader refuses never reach
  // the stream.
  if (SUCCEEDED(hr) && imageOut) hr = BuildFsgImage(d, header, section, imageOut);
  if (SUCCEEDED(hr) && stream) hr = WriteFsgImage(stream, d, header, section);
  return hr;
}
