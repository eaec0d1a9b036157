// Building fsg files for tests: a stream that collects what is written (and can fail the way a
// full disk does), and one-call builds from a list of records.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "com/com_object.h"
#include "platform/hresult.h"
#include "platform/ref_ptr.h"
#include "signs/fsg_builder.h"
#include "zqbw/izqfile.h"

// Keeps written bytes in memory in place of a disk file and can be told to misbehave in one chosen
// way. BuildFsgBytes takes a list of records through a builder in the order Init, sorted adds,
// SetVersion, Write, with a fault-free stream at the end, and hands back the collected bytes. The
// read and seek calls fail, since the stream serves writing.
class CollectingStream final : public IZQFile {
 public:
  enum class Fault { kNone, kShortWrite, kFailedWrite, kFailedFlush, kFlippedByte };
  explicit CollectingStream(Fault fault = Fault::kNone) : fault_(fault) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceFrom(this, iid, out, {{&IID_IZQFile, this}});
  }
  ZQBW_PLAIN_REFCOUNT();
  HRESULT Open(const WCHAR*, uint32_t) override { return S_OK; }
  HRESULT Read(void*, uint32_t, uint32_t*) override { return E_FAIL; }
  HRESULT Write(const void* buf, uint32_t len, uint32_t* written) override {
    const auto* bytes = static_cast<const uint8_t*>(buf);
    // The first write that carries data succeeds, so the failure arrives with the output already
    // begun.
    if (fault_ == Fault::kFailedWrite && !bytes_.empty()) return E_FAIL;
    // A short write still returns S_OK, and the written count alone tells of the loss: 300 bytes
    // asked for store 150. Writes of up to 100 bytes go through whole.
    const uint32_t n = fault_ == Fault::kShortWrite && len > 100 ? len / 2 : len;
    bytes_.insert(bytes_.end(), bytes, bytes + n);
    if (fault_ == Fault::kFlippedByte && bytes_.size() > 200) bytes_[200] ^= 0x40;
    if (written) *written = n;
    return S_OK;
  }
  HRESULT Seek(int32_t, int32_t, uint32_t, uint64_t*) override { return E_FAIL; }
  HRESULT GetPosition(uint64_t*) override { return E_FAIL; }
  HRESULT SetSize(uint32_t, int32_t, uint64_t*) override { return E_FAIL; }
  HRESULT GetSize(uint64_t* size) override {
    *size = bytes_.size();
    return S_OK;
  }
  // Fails after the data was accepted, which sets a failed flush apart from a failed write.
  HRESULT Flush() override { return fault_ == Fault::kFailedFlush ? E_FAIL : S_OK; }
  HRESULT ReadAt(uint32_t, int32_t, void*, uint32_t, uint32_t*) override { return E_FAIL; }
  HRESULT GetFileName(WCHAR*, uint32_t*) override { return E_FAIL; }

  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  Fault fault_;
  std::vector<uint8_t> bytes_;
};

// One add source holding every record, fed in ascending order.
inline void AddSortedRecords(ZFsgBuilder& builder, std::vector<SignRecord> records) {
  // The list is taken by value, so the caller's order is untouched. A stable sort keeps records
  // that compare equal in the order they were given, which matters when they differ in SignID.
  std::stable_sort(records.begin(), records.end(),
                   [](const SignRecord& a, const SignRecord& b) { return CompareSignRecord(a, b) < 0; });
  for (const SignRecord& r : records) builder.AddRecord(&r, 0);
}

inline std::vector<uint8_t> BuildFsgBytes(const std::vector<SignRecord>& records, uint32_t date = 0,
                                          uint16_t build = 0) {
  ZFsgBuilder builder;
  const FsgSourceInfo source{0, 0, 0, 0, static_cast<uint32_t>(records.size())};
  builder.Init(&source, 1, nullptr);
  AddSortedRecords(builder, records);
  builder.SetVersion(date, build);
  // This reference keeps the stream alive after the write, until its bytes have been copied into
  // the return value.
  ZRefPtr<CollectingStream> stream(new CollectingStream());
  builder.Write(stream.get(), nullptr);
  return stream->bytes();
}
