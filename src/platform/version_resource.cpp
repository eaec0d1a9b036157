#include "platform/version_resource.h"

#include <algorithm>
#include <cstring>

#include "platform/pe_headers.h"

namespace {

// A version block is at most 64 KiB (its length is 16 bits); larger claims are not believed.
constexpr uint32_t kMaxVersionResource = 0x10000;
// The name the version resource has: the loader looks up VS_VERSION_INFO by this ID only.
constexpr uint32_t kVersionNameId = 1;

struct Section {
  uint32_t virtualAddress;
  uint32_t span;  // the larger of VirtualSize and SizeOfRawData
  uint32_t rawSize;
  uint32_t rawPointer;
};

class ImageResources {
 public:
  explicit ImageResources(ZImageSource& image) : image_(image) {}

  std::optional<std::vector<uint8_t>> VersionBlock() {
    // A resource directory of size 0 holds no resources, whatever its address.
    if (!ReadHeaders() || resourceRva_ == 0 || resourceSize_ == 0) return std::nullopt;
    std::optional<uint32_t> node = Child(0, kPEResourceTypeVersion);  // type
    if (node) node = Child(*node, kVersionNameId);                    // name
    if (node) node = Child(*node, std::nullopt);                      // language: the first
    if (!node || (*node & kPEResourceSubdirectory)) return std::nullopt;
    uint8_t entry[kPEResourceDataEntrySize];
    if (!ReadResource(*node, entry, sizeof entry)) return std::nullopt;
    ByteCursor c(ByteView(entry, sizeof entry));
    const uint32_t dataRva = c.U32();
    const uint32_t size = c.U32();
    uint64_t offset = 0;
    if (size == 0 || size > kMaxVersionResource || !DataOffset(dataRva, &offset)) return std::nullopt;
    std::vector<uint8_t> block(size);
    if (!image_.ReadAt(offset, block.data(), size)) return std::nullopt;
    return block;
  }

 private:
  bool ReadHeaders() {
    const auto headers = ReadPEHeaders(image_);
    if (!headers) return false;
    const auto table = ReadPESectionTable(image_, *headers, kPEMaxSections);
    if (!table) return false;
    if (const auto resources = headers->Directory(kPEDirResource)) {
      resourceRva_ = resources->virtualAddress;
      resourceSize_ = resources->size;
    }
    for (const PESectionHeader& s : *table) {
      sections_.push_back(
          {s.virtualAddress, std::max(s.virtualSize, s.sizeOfRawData), s.sizeOfRawData, s.pointerToRawData});
    }
    return true;
  }

  // File offset of [rva, rva + length) when it lies inside one section's raw data.
  bool RvaToOffset(uint32_t rva, uint32_t length, uint64_t* offset) const {
    for (const Section& s : sections_) {
      if (rva < s.virtualAddress || rva - s.virtualAddress >= s.span) continue;
      const uint64_t within = rva - s.virtualAddress;
      if (within + length > s.rawSize) return false;
      *offset = uint64_t{s.rawPointer} + within;
      return true;
    }
    return false;
  }

  // The file offset of the data an entry points to. As the loader finds it, the RVA must lie in a
  // section's raw data [VirtualAddress, VirtualAddress + SizeOfRawData); the data read from there
  // may run past that section, as long as the file holds it.
  bool DataOffset(uint32_t rva, uint64_t* offset) const {
    for (const Section& s : sections_) {
      if (rva < s.virtualAddress || rva - s.virtualAddress >= s.rawSize) continue;
      *offset = uint64_t{s.rawPointer} + (rva - s.virtualAddress);
      return true;
    }
    return false;
  }

  // Directory offsets are relative to the start of the resource directory.
  bool ReadResource(uint32_t directoryOffset, void* out, uint32_t length) const {
    const uint64_t rva = uint64_t{resourceRva_} + (directoryOffset & ~kPEResourceSubdirectory);
    uint64_t offset = 0;
    return rva <= 0xFFFFFFFFull && RvaToOffset(static_cast<uint32_t>(rva), length, &offset) &&
           image_.ReadAt(offset, out, length);
  }

  // The OffsetToData of the first entry of a subdirectory (id given: the first entry with that
  // id); the entry must lead to a subdirectory when more levels follow.
  std::optional<uint32_t> Child(uint32_t directory, std::optional<uint32_t> id) const {
    if (directory != 0 && !(directory & kPEResourceSubdirectory)) return std::nullopt;
    uint8_t header[kPEResourceTableSize];
    if (!ReadResource(directory, header, sizeof header)) return std::nullopt;
    uint16_t named = 0;
    uint16_t ids = 0;
    ByteView(header, sizeof header).ReadU16(kPEResourceNamedEntries, named);
    ByteView(header, sizeof header).ReadU16(kPEResourceIdEntries, ids);
    const uint32_t count = uint32_t{named} + ids;
    if (count == 0) return std::nullopt;
    std::vector<uint8_t> entries(size_t{count} * kPEResourceEntrySize);
    const uint64_t entriesAt = uint64_t{directory & ~kPEResourceSubdirectory} + kPEResourceTableSize;
    if (entriesAt > 0x7FFFFFFF ||
        !ReadResource(static_cast<uint32_t>(entriesAt), entries.data(), static_cast<uint32_t>(entries.size()))) {
      return std::nullopt;
    }
    const ByteView view(entries);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t name = 0;
      uint32_t data = 0;
      view.ReadU32(uint64_t{i} * kPEResourceEntrySize, name);
      view.ReadU32(uint64_t{i} * kPEResourceEntrySize + 4, data);
      if (!id || name == *id) return data;
    }
    return std::nullopt;
  }

  ZImageSource& image_;
  uint32_t resourceRva_ = 0;
  uint32_t resourceSize_ = 0;
  std::vector<Section> sections_;
};

// One node of a version block: {u16 length, u16 value length, u16 type, key, value, children}.
struct VersionNode {
  uint64_t at = 0;  // offset in the block
  ByteView node;    // the whole node, clipped to its parent
  WString key;
  ByteView value;
  bool isText = false;
  uint64_t childrenAt = 0;  // relative to node
};

uint64_t Align4(uint64_t x) { return (x + 3) & ~uint64_t{3}; }

// Offsets inside a block are aligned relative to the block start, which is itself aligned.
std::optional<VersionNode> ParseNode(ByteView block, uint64_t at, uint64_t end) {
  uint16_t length = 0;
  uint16_t valueLength = 0;
  uint16_t type = 0;
  if (!block.ReadU16(at, length) || !block.ReadU16(at + 2, valueLength) || !block.ReadU16(at + 4, type)) {
    return std::nullopt;
  }
  if (length < 6 || at + length > end) return std::nullopt;
  VersionNode n;
  n.at = at;
  n.node = *block.Sub(at, length);
  uint64_t p = 6;
  for (uint16_t ch = 0;; p += 2) {
    if (!n.node.ReadU16(p, ch)) return std::nullopt;  // a key must end inside its node
    if (ch == 0) break;
    n.key.push_back(static_cast<char16_t>(ch));
  }
  const uint64_t valueAt = Align4(at + p + 2) - at;
  n.isText = type == 1;
  const uint64_t valueBytes = n.isText ? uint64_t{valueLength} * 2 : valueLength;
  const uint64_t available = valueAt < length ? length - valueAt : 0;
  n.value = n.node.Sub(std::min(valueAt, uint64_t{length}), std::min(valueBytes, available)).value_or(ByteView());
  n.childrenAt = Align4(at + valueAt + std::min(valueBytes, available)) - at;
  return n;
}

std::optional<VersionNode> FindChild(ByteView block, const VersionNode& parent, WStringView key) {
  const uint64_t end = parent.at + parent.node.size();
  for (uint64_t at = parent.at + parent.childrenAt; at + 6 <= end;) {
    std::optional<VersionNode> child = ParseNode(block, at, end);
    if (!child) return std::nullopt;
    if (WideEqualsNoCase(child->key, key)) return child;
    at = Align4(at + child->node.size());  // length is at least 6: the walk always advances
  }
  return std::nullopt;
}

std::optional<std::vector<uint8_t>> VersionResourceOfFile(const WCHAR* path) {
  ZFileImageSource file;
  if (!path || file.Open(WideFrom(path)) != 0) return std::nullopt;
  return FindVersionResource(file);
}

}  // namespace

std::optional<std::vector<uint8_t>> FindVersionResource(ZImageSource& image) {
  return ImageResources(image).VersionBlock();
}

std::optional<VersionValue> QueryVersionValue(ByteView block, WStringView path) {
  std::optional<VersionNode> node = ParseNode(block, 0, block.size());
  while (node && !path.empty()) {
    const size_t start = path.find_first_not_of(u'\\');
    if (start == WStringView::npos) break;
    path.remove_prefix(start);
    const size_t stop = std::min(path.find(u'\\'), path.size());
    node = FindChild(block, *node, path.substr(0, stop));
    path.remove_prefix(stop);
  }
  if (!node) return std::nullopt;
  return VersionValue{node->value, node->isText};
}

uint32_t GetFileVersionInfoSizeW(const WCHAR* path, uint32_t* handle) {
  if (handle) *handle = 0;
  const auto block = VersionResourceOfFile(path);
  return block ? static_cast<uint32_t>(block->size()) : 0;
}

bool GetFileVersionInfoW(const WCHAR* path, uint32_t, uint32_t length, void* data) {
  if (!data || length == 0) return false;
  const auto block = VersionResourceOfFile(path);
  if (!block) return false;
  std::memcpy(data, block->data(), std::min<size_t>(length, block->size()));
  return true;
}

bool VerQueryValueW(const void* block, uint32_t blockLength, const WCHAR* subBlock, const void** value,
                    uint32_t* valueLength) {
  if (!block || !subBlock || !value || !valueLength) return false;
  const auto found = QueryVersionValue(ByteView(block, blockLength), WideFrom(subBlock));
  if (!found) return false;
  *value = found->bytes.data();
  *valueLength = static_cast<uint32_t>(found->isText ? found->bytes.size() / 2 : found->bytes.size());
  return true;
}
