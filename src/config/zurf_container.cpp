/*
 * Loads and builds the container, the two functions being mirror images. Loading runs from cheap
 * checks to costly ones: header, claimed size, CRC of the scrambled bytes, unscrambling in place,
 * CRC of the plain bytes. Both directions make the same ZurfScramble call, so the round trip
 * relies on that call undoing itself for the same seed.
 */
#include "config/zurf_container.h"

#include "common/zurf_scramble.h"
#include "platform/crc32.h"
#include "platform/hresult.h"
#include "platform/logger.h"
#include "platform/ref_ptr.h"
#include "zqbw/izqfile.h"

namespace {

constexpr char kTag[] = "LoadZurfContainer";

struct ZurfHeader {
  uint32_t magic = 0;
  uint32_t version = 0;
  ZurfWords words;
  uint32_t payloadSize = 0;
  uint32_t seed = 0;  // also the CRC-32 of the plain payload
  uint32_t storedCrc = 0;
};

HRESULT Refuse(const char* reason) {
  LogPrint(GetLogger(), LOG_WARNING, kTag, "container refused: %s", reason);
  return E_FAIL;
}

// Takes the words in stored order, each read moving the cursor on by four bytes, so these
// statements cannot be reordered; BuildZurfContainer has to write in the same order.
ZurfHeader ReadHeader(ByteView bytes) {
  ByteCursor in(bytes);
  ZurfHeader h;
  h.magic = in.U32();
  h.version = in.U32();
  h.words.a = in.U32();
  h.words.b = in.U32();
  h.words.c = in.U32();
  h.payloadSize = in.U32();
  h.seed = in.U32();
  h.storedCrc = in.U32();
  return h;
}

// A read that succeeds but delivers fewer bytes than asked counts as a failure too.
bool ReadExactly(IZQFile* file, void* out, uint32_t length) {
  uint32_t got = 0;
  return SUCCEEDED(file->Read(out, length, &got)) && got == length;
}

// Lowest byte first, whatever the host's byte order: 0x4652555A goes out as 5A 55 52 46, the
// letters ZURF.
void PutU32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

HRESULT LoadZurfContainer(ZurfContainerRequest* request) {
  if (!request || request->tag != kZurfRequestTag || !request->stream) return E_INVALIDARG;
  ZRefPtr<IZQFile> file;
  if (FAILED(request->stream->QueryInterface(IID_IZQFile, file.put_void())) || !file) {
    return Refuse("the stream is no file stream");
  }
  uint64_t fileSize = 0;
  uint8_t headerBytes[kZurfHeaderSize];
  // The stream may arrive at any position, hence the seek; the payload read below continues where
  // the header read ended.
  if (FAILED(file->GetSize(&fileSize)) || FAILED(file->Seek(0, 0, ZQFILE_BEGIN, nullptr)) ||
      !ReadExactly(file.get(), headerBytes, kZurfHeaderSize)) {
    return Refuse("shorter than its header");
  }
  const ZurfHeader header = ReadHeader(ByteView(headerBytes, kZurfHeaderSize));
  if (header.magic != kZurfMagic) return Refuse("bad magic");
  if (header.version != kZurfVersion) return Refuse("bad version");
  // Checked before allocating, so a forged size cannot make us reserve gigabytes.
  if (fileSize < kZurfHeaderSize || header.payloadSize > fileSize - kZurfHeaderSize)
    return Refuse("payload size larger than the file");

  std::vector<uint8_t> payload(header.payloadSize);
  if (!ReadExactly(file.get(), payload.data(), header.payloadSize)) return Refuse("payload shorter than its size");
  // This CRC covers the bytes as stored, so it has to run before ZurfScramble overwrites them.
  if (Crc32(payload.data(), payload.size(), kZurfCrcSeed) != header.storedCrc) return Refuse("stored CRC wrong");
  ZurfScramble(payload.data(), payload.size(), header.seed);
  if (Crc32(payload.data(), payload.size(), kZurfCrcSeed) != header.seed) return Refuse("plain CRC wrong");

  request->payload = std::move(payload);
  request->words = header.words;
  return S_OK;
}

std::vector<uint8_t> BuildZurfContainer(ByteView payload, const ZurfWords& words) {
  const uint32_t seed = Crc32(payload.data(), payload.size(), kZurfCrcSeed);
  std::vector<uint8_t> scrambled(payload.data(), payload.data() + payload.size());
  ZurfScramble(scrambled.data(), scrambled.size(), seed);

  std::vector<uint8_t> out;
  out.reserve(kZurfHeaderSize + scrambled.size());
  // Eight words of four bytes make up the 32 of kZurfHeaderSize.
  for (uint32_t word : {kZurfMagic, kZurfVersion, words.a, words.b, words.c, static_cast<uint32_t>(scrambled.size()),
                        seed, Crc32(scrambled.data(), scrambled.size(), kZurfCrcSeed)}) {
    PutU32(out, word);
  }
  out.insert(out.end(), scrambled.begin(), scrambled.end());
  return out;
}
