/*
 * Turns the facts of a PE image into a byte buffer of typed records and hands that buffer out as a
 * file's extra data. AddPEExtra rebuilds extra_ from a PEExtraInfo, and GetExtraData and
 * GetExtraSize then report what it holds. A record starts with its 16-bit total length, the length
 * field included, followed by a type byte, so a reader can step over a type it doesn't know.
 */
#include "fileinfo/file_info.h"

#include <algorithm>
#include <cstring>

#include "platform/byte_reader.h"

namespace {

constexpr uint8_t kRecordSections = 0;
constexpr uint8_t kRecordSignature = 3;
constexpr uint8_t kRecordImageType = 4;
// The section record counts its items in one byte.
constexpr size_t kMaxSectionItems = 255;
constexpr size_t kMaxSignerNameBytes = 255;

void AppendSectionRecord(std::vector<uint8_t>& out, const PEExtraInfo& pe) {
  // Items past the 255th are dropped and don't count towards the totals either. The largest record
  // is 16 + 28 * 255 = 7156 bytes, which fits the 16-bit length.
  const size_t n = std::min(pe.sections.size(), kMaxSectionItems);
  uint32_t total = 0;
  uint32_t largest = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t raw = pe.sections[i].sizeOfRawData;
    // The sum sticks at UINT32_MAX instead of wrapping: 0xFFFFFFF0 plus 0x20 gives 0xFFFFFFFF, not
    // 0x10.
    total = total > UINT32_MAX - raw ? UINT32_MAX : total + raw;
    largest = std::max(largest, raw);
  }
  AppendU16(out, static_cast<uint16_t>(16 + 28 * n));
  out.push_back(kRecordSections);
  out.push_back(static_cast<uint8_t>(n));
  AppendU16(out, pe.flags);
  AppendU16(out, pe.mask);
  AppendU32(out, total);
  AppendU32(out, largest);
  for (size_t i = 0; i < n; ++i) {
    const SectionItem& s = pe.sections[i];
    out.insert(out.end(), s.name, s.name + sizeof s.name);
    for (uint32_t v : {s.sizeOfRawData, s.pointerToRawData, s.virtualSize, s.virtualAddress, s.characteristics})
      AppendU32(out, v);
  }
}

void AppendSignatureRecord(std::vector<uint8_t>& out, const PEExtraInfo& pe) {
  const size_t a = std::min(pe.sendSign.size(), kMaxSignerNameBytes);
  const size_t b = std::min(pe.recSign.size(), kMaxSignerNameBytes);
  // The fixed part is 2 length bytes, the type, 4 result bytes, the kind and two name lengths, 10
  // in all. The names follow without terminators, so the two length bytes are what separates them.
  AppendU16(out, static_cast<uint16_t>(10 + a + b));
  out.push_back(kRecordSignature);
  AppendU32(out, static_cast<uint32_t>(pe.verifyResult));
  out.push_back(pe.signedKind);
  out.push_back(static_cast<uint8_t>(a));
  out.push_back(static_cast<uint8_t>(b));
  out.insert(out.end(), pe.sendSign.begin(), pe.sendSign.begin() + static_cast<ptrdiff_t>(a));
  out.insert(out.end(), pe.recSign.begin(), pe.recSign.begin() + static_cast<ptrdiff_t>(b));
}

void AppendImageTypeRecord(std::vector<uint8_t>& out, uint16_t fileChileType) {
  AppendU16(out, 5);
  out.push_back(kRecordImageType);
  AppendU16(out, fileChileType);
}

}  // namespace

ZFileInfo::ZFileInfo() : record_(NewFileDetectedInfo()) {}

HRESULT ZFileInfo::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  return QueryInterfaceFrom(this, iid, out, {{&IID_IZQFileInfo, this}});
}

const uint8_t* ZFileInfo::GetExtraData() {
  // The pointer leads into extra_ and holds until that vector next changes.
  if (!BuildExtraData(extra_) || extra_.empty()) return nullptr;
  return extra_.data();
}

int ZFileInfo::BuildExtraData(std::vector<uint8_t>&) { return 1; }

int ZFileInfo::AddPEExtra(const PEExtraInfo& pe) {
  // Clearing first makes a repeated call replace the earlier records.
  extra_.clear();
  if (!pe.sections.empty()) AppendSectionRecord(extra_, pe);
  // One signer string alone gives no record.
  if (!pe.sendSign.empty() && !pe.recSign.empty()) AppendSignatureRecord(extra_, pe);
  if (pe.fileChileType != 0) AppendImageTypeRecord(extra_, pe.fileChileType);
  return 0;
}
