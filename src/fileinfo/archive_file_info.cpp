/*
 * Collects what an archive feature reports about its entries and serialises it into one bounded
 * blob. The sinks narrow the reported values and pass them to the info object, which counts the
 * name's extension and, while there is room, appends a record. BuildExtraData then writes a
 * header, the extension table and the records as collected, so entries have to be reported before
 * it runs.
 */
#include "fileinfo/archive_file_info.h"

#include <algorithm>

#include "platform/byte_reader.h"

namespace {

constexpr uint32_t kMaxEntriesWithRecords = 100;
constexpr size_t kRecordAreaLimit = 2048;
constexpr size_t kMaxNameTail = 64;
constexpr size_t kMaxExtensionEntries = 50;
constexpr size_t kBlobHeaderSize = 9;
constexpr size_t kExtensionEntrySize = 7;

// The bytes after the last dot, when there are 1 to 6 of them and the dot is neither the first
// byte of the name nor its last non-zero byte; otherwise the all-zero key.
std::array<uint8_t, 6> ExtensionKeyOf(const uint8_t* name, size_t length) {
  std::array<uint8_t, 6> key{};
  while (length > 0 && name[length - 1] == 0) --length;
  size_t dot = length;
  // Scans backwards, so "a.tar.gz" yields "gz", padded with zeros to six bytes. Bytes are copied
  // as they are, which makes "TXT" and "txt" two different keys.
  for (size_t i = length; i-- > 0;) {
    if (name[i] == '.') {
      dot = i;
      break;
    }
  }
  if (dot == length || dot == 0 || dot + 1 == length) return key;
  const size_t extension = length - dot - 1;
  if (extension > key.size()) return key;
  std::copy(name + dot + 1, name + length, key.begin());
  return key;
}

}  // namespace

HRESULT ZArchiveFileInfo::AddEntryRecord(const ArchiveEntryInfo* entry, uint16_t flags, uint32_t attributes,
                                         std::optional<uint8_t> hostOS) {
  if (!entry || !entry->name) return E_INVALIDARG;
  const auto* name = reinterpret_cast<const uint8_t*>(entry->name);
  ++extensionCounts_[ExtensionKeyOf(name, entry->nameLength)];  // the one-byte count wraps, as stored

  // Counted before the limits are tested, so the entry total and the extension table also cover
  // entries that get no record.
  const uint32_t countedBefore = entriesReported_++;
  if (countedBefore >= kMaxEntriesWithRecords || !accepting_) return 0;

  const size_t n = std::min<size_t>(entry->nameLength, kMaxNameTail);
  // The fixed fields take 20 bytes and the closing zero one more; the host OS adds another. A
  // 100-byte name keeps its last 64 bytes, giving 85 without a host OS, while the name length
  // field still says 100.
  const size_t length = n + (hostOS ? 22 : 21);
  if (records_.size() + length > kRecordAreaLimit) {
    // The first record that does not fit ends collection for good, even if a later one would be
    // short enough. Only this call returns 1; later ones return 0 above.
    accepting_ = false;
    return 1;
  }
  AppendU16(records_, static_cast<uint16_t>(length));
  AppendU32(records_, entry->uncompressedSize);
  AppendU32(records_, entry->compressedSize);
  AppendU16(records_, entry->dosDate);
  AppendU16(records_, flags);
  AppendU32(records_, attributes);
  AppendU16(records_, entry->nameLength);
  if (hostOS) records_.push_back(*hostOS);
  records_.insert(records_.end(), name + entry->nameLength - n, name + entry->nameLength);
  records_.push_back(0);
  ++recordsStored_;
  return 0;
}

// Has to agree with what BuildExtraData appends: 9 header bytes, 7 per listed extension and the
// records. The largest result is 9 + 350 + 2048 = 2407, which fits the 16-bit size field.
uint32_t ZArchiveFileInfo::CalcExtraSize() {
  if (entriesReported_ == 0) return 0;
  const size_t e = std::min(extensionCounts_.size(), kMaxExtensionEntries);
  return static_cast<uint32_t>(kBlobHeaderSize + kExtensionEntrySize * e + records_.size());
}

// Leaves the buffer untouched and returns 0 when no entry was reported; otherwise replaces its
// contents and returns 1.
int ZArchiveFileInfo::BuildExtraData(std::vector<uint8_t>& buffer) {
  if (entriesReported_ == 0) return 0;
  const size_t e = std::min(extensionCounts_.size(), kMaxExtensionEntries);
  buffer.clear();
  buffer.reserve(CalcExtraSize());
  AppendU16(buffer, static_cast<uint16_t>(CalcExtraSize()));
  buffer.push_back(0);
  AppendU16(buffer, static_cast<uint16_t>(extensionCounts_.size()));
  AppendU16(buffer, static_cast<uint16_t>(entriesReported_));
  buffer.push_back(static_cast<uint8_t>(e));
  buffer.push_back(recordsStored_);
  size_t written = 0;
  // The map runs in ascending key order, so with more than 50 extensions the highest keys are left
  // out, however often they occurred. The header still gives the full number of distinct ones.
  for (auto it = extensionCounts_.begin(); written < e; ++it, ++written) {
    buffer.push_back(it->second);
    buffer.insert(buffer.end(), it->first.begin(), it->first.end());
  }
  buffer.insert(buffer.end(), records_.begin(), records_.end());
  return 1;
}

HRESULT ZZipEntrySink::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  return QueryInterfaceFrom(this, iid, out, {{&IID_IZZipEntrySink, this}});
}

// Only the low 16 bits of flagsAndMethod reach the record.
HRESULT ZZipEntrySink::OnEntry(const ArchiveEntryInfo* entry, uint32_t flagsAndMethod, uint32_t externalAttributes) {
  return info_->AddEntry(entry, static_cast<uint16_t>(flagsAndMethod), externalAttributes);
}

HRESULT ZRarEntrySink::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  return QueryInterfaceFrom(this, iid, out, {{&IID_IZRarEntrySink, this}});
}

HRESULT ZRarEntrySink::OnEntry(const ArchiveEntryInfo* entry, uint32_t headFlags, uint32_t attributes,
                               uint32_t hostOS) {
  return info_->AddEntry(entry, static_cast<uint16_t>(headFlags), attributes, static_cast<uint8_t>(hostOS));
}
