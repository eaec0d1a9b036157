#include "signs/sign_index.h"

#include <cstring>

#include "fileinfo/izfile_feature.h"
#include "platform/hresult.h"

namespace {

constexpr uint32_t kBucketCount = 65536;
constexpr uint32_t kFirstCapacity = 2;
// Entry numbers stay 16-bit while every number of the bucket fits.
constexpr uint32_t kNarrowIndexLimit = 65535;
constexpr uint32_t kMaxCapacity = 1u << 31;

// An entry as the index stores it: value1 without its bucket number.
struct StoredEntry {
  uint16_t low16;
  uint8_t type;
  uint8_t pos2;
  uint32_t value2;
  uint32_t signId;
};
static_assert(sizeof(StoredEntry) == 12);

// Negative, zero or positive: the record order within one bucket.
int CompareStored(const StoredEntry& a, uint16_t low16, uint8_t type, uint8_t pos2, uint32_t value2) {
  if (a.low16 != low16) return a.low16 < low16 ? -1 : 1;
  if (a.type != type) return a.type < type ? -1 : 1;
  if (a.pos2 != pos2) return a.pos2 < pos2 ? -1 : 1;
  if (a.value2 != value2) return a.value2 < value2 ? -1 : 1;
  return 0;
}

}  // namespace

// Entries in insertion order, and the sorted array of their numbers.
class ZSignIndex::Bucket {
 public:
  uint32_t capacity() const { return capacity_; }
  uint32_t count() const { return count_; }
  bool wide() const { return wide_ != nullptr; }
  const StoredEntry& At(uint32_t slot) const { return entries_[Number(slot)]; }

  // The first slot whose entry is not below the key.
  uint32_t LowerBound(uint16_t low16, uint8_t type, uint8_t pos2, uint32_t value2) const {
    uint32_t lo = 0;
    uint32_t hi = count_;
    while (lo < hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      if (CompareStored(At(mid), low16, type, pos2, value2) < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return lo;
  }

  bool Insert(uint32_t slot, const StoredEntry& entry) {
    if (count_ == capacity_ && !Grow()) return false;
    const uint32_t number = count_;
    entries_[number] = entry;
    if (wide_) {
      std::memmove(&wide_[slot + 1], &wide_[slot], (count_ - slot) * sizeof(uint32_t));
      wide_[slot] = number;
    } else {
      std::memmove(&narrow_[slot + 1], &narrow_[slot], (count_ - slot) * sizeof(uint16_t));
      narrow_[slot] = static_cast<uint16_t>(number);
    }
    ++count_;
    return true;
  }

 private:
  uint32_t Number(uint32_t slot) const { return wide_ ? wide_[slot] : narrow_[slot]; }

  bool Grow() {
    if (capacity_ >= kMaxCapacity) return false;
    const uint32_t capacity = capacity_ ? capacity_ * 2 : kFirstCapacity;
    std::unique_ptr<StoredEntry[]> entries(new StoredEntry[capacity]);
    if (count_) std::memcpy(entries.get(), entries_.get(), count_ * sizeof(StoredEntry));
    if (capacity > kNarrowIndexLimit) {
      std::unique_ptr<uint32_t[]> wide(new uint32_t[capacity]);
      for (uint32_t i = 0; i < count_; ++i) wide[i] = Number(i);
      wide_ = std::move(wide);
      narrow_.reset();
    } else {
      std::unique_ptr<uint16_t[]> narrow(new uint16_t[capacity]);
      if (count_) std::memcpy(narrow.get(), narrow_.get(), count_ * sizeof(uint16_t));
      narrow_ = std::move(narrow);
    }
    entries_ = std::move(entries);
    capacity_ = capacity;
    return true;
  }

  uint32_t capacity_ = 0;
  uint32_t count_ = 0;
  std::unique_ptr<StoredEntry[]> entries_;
  std::unique_ptr<uint16_t[]> narrow_;
  std::unique_ptr<uint32_t[]> wide_;
};

ZSignIndex::ZSignIndex() = default;
ZSignIndex::~ZSignIndex() = default;

HRESULT ZSignIndex::AddRecord(const SignRecord* record, uint32_t* storedSignId) {
  if (!record || !storedSignId) return E_FAIL;
  if (record->value1 == kAbsentSignValue || record->value2 == kAbsentSignValue) {
    *storedSignId = 0;
    return S_FALSE;
  }
  if (!table_) table_.reset(new std::unique_ptr<Bucket>[kBucketCount]);
  std::unique_ptr<Bucket>& bucket = table_[record->value1 >> 16];
  if (!bucket) bucket.reset(new Bucket());
  const auto low16 = static_cast<uint16_t>(record->value1 & 0xFFFF);
  const uint32_t slot = bucket->LowerBound(low16, record->type, record->pos2, record->value2);
  if (slot < bucket->count() &&
      CompareStored(bucket->At(slot), low16, record->type, record->pos2, record->value2) == 0) {
    *storedSignId = bucket->At(slot).signId;
    return S_OK;
  }
  if (!bucket->Insert(slot, StoredEntry{low16, record->type, record->pos2, record->value2, record->SignID})) {
    return E_OUTOFMEMORY;
  }
  inserted_.fetch_add(1);
  *storedSignId = record->SignID;
  return S_OK;
}

HRESULT ZSignIndex::Match(IZQFileTypeDetector* recogniser, bool* hit, SignIndexMatch* result) const {
  if (!recogniser || !hit || !result) return E_FAIL;
  *hit = false;
  if (!table_) return S_OK;
  int32_t code = 9;
  uint32_t value1 = 0;
  if (FAILED(recogniser->GetKind(&code)) || code < 0 || code > 0xFF ||
      FAILED(recogniser->GetProperty(static_cast<uint32_t>(code), &value1)) || value1 == kAbsentSignValue) {
    return S_OK;
  }
  const Bucket* bucket = table_[value1 >> 16].get();
  if (!bucket) return S_OK;
  const auto low16 = static_cast<uint16_t>(value1 & 0xFFFF);
  const auto type = static_cast<uint8_t>(code);
  for (uint32_t slot = bucket->LowerBound(low16, type, 0, 0); slot < bucket->count(); ++slot) {
    const StoredEntry& entry = bucket->At(slot);
    if (entry.low16 != low16 || entry.type != type) break;
    uint32_t value2 = 0;
    if (FAILED(recogniser->GetProperty(entry.pos2, &value2)) || value2 != entry.value2) continue;
    *hit = true;
    *result = SignIndexMatch{entry.type, entry.pos2, value1, entry.value2, entry.signId};
    return S_OK;
  }
  return S_OK;
}

void ZSignIndex::Clear() { table_.reset(); }

bool ZSignIndex::FindFrom(uint32_t bucket, Position* position) const {
  if (!table_) return false;
  for (uint32_t b = bucket; b < kBucketCount; ++b) {
    if (table_[b] && table_[b]->count()) {
      *position = Position{b, 0};
      return true;
    }
  }
  return false;
}

HRESULT ZSignIndex::First(Position* position) const {
  if (!position) return E_FAIL;
  return FindFrom(0, position) ? S_OK : E_FAIL;
}

HRESULT ZSignIndex::Next(Position* position) const {
  if (!position || !table_ || position->bucket >= kBucketCount) return E_FAIL;
  const Bucket* bucket = table_[position->bucket].get();
  if (bucket && position->slot + 1 < bucket->count()) {
    ++position->slot;
    return S_OK;
  }
  return FindFrom(position->bucket + 1, position) ? S_OK : E_FAIL;
}

HRESULT ZSignIndex::Get(const Position& position, SignRecord* record) const {
  if (!record || !table_ || position.bucket >= kBucketCount) return E_FAIL;
  const Bucket* bucket = table_[position.bucket].get();
  if (!bucket || position.slot >= bucket->count()) return E_FAIL;
  const StoredEntry& e = bucket->At(position.slot);
  *record = SignRecord{(position.bucket << 16) | e.low16, e.type, e.pos2, 0, e.value2, e.signId};
  return S_OK;
}

ZSignIndex::BucketShape ZSignIndex::ShapeOf(uint32_t bucket) const {
  if (!table_ || bucket >= kBucketCount || !table_[bucket]) return BucketShape{0, 0, false};
  const Bucket& b = *table_[bucket];
  return BucketShape{b.capacity(), b.count(), b.wide()};
}
