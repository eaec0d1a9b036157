#include "signs/sign_index.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "fileinfo/izfile_feature.h"
#include "platform/hresult.h"

namespace {

constexpr uint32_t kBucketCount = 65536;
constexpr uint32_t kFirstCapacity = 2;
// Entry numbers stay 16-bit while every number of the bucket fits.
constexpr uint32_t kNarrowIndexLimit = 65535;
constexpr uint32_t kMaxCapacity = 1u << 31;
constexpr size_t kCacheLine = 64;
constexpr size_t kPrefetchBytes = 512;

// An entry as the index stores it: value1 without its bucket number.
struct StoredEntry {
  uint16_t low16;
  uint8_t type;
  uint8_t pos2;
  uint32_t value2;
  uint32_t signId;
};
static_assert(sizeof(StoredEntry) == 12);

// The record order within one bucket as one unsigned number: low 16 bits of value1, type, pos2,
// value2 from the most significant bits down. Comparing keys needs no branch per field.
constexpr uint64_t OrderKey(uint16_t low16, uint8_t type, uint8_t pos2, uint32_t value2) {
  return (uint64_t{low16} << 48) | (uint64_t{type} << 40) | (uint64_t{pos2} << 32) | value2;
}
uint64_t OrderKey(const StoredEntry& e) { return OrderKey(e.low16, e.type, e.pos2, e.value2); }

}  // namespace

// One allocation: this header, the sorted array of entry numbers (16-bit while every number fits,
// else 32-bit; rounded up to 4 bytes) and the entries in insertion order. A look-up then touches
// one block of memory.
class ZSignIndex::Bucket {
 public:
  static Bucket* New(uint32_t capacity) {
    void* block = ::operator new(AllocationSize(capacity));
    return new (block) Bucket(capacity);
  }
  static void Delete(Bucket* bucket) {
    if (!bucket) return;
    bucket->~Bucket();
    ::operator delete(bucket);
  }

  uint32_t capacity() const { return capacity_; }
  uint32_t count() const { return count_; }

  // Asks for the bucket's first cache lines at once, before its header is read: a search would
  // otherwise wait for them one after the other, each address depending on the last comparison.
  // A prefetch past the end of the allocation is harmless.
  void Prefetch() const {
    const auto* at = reinterpret_cast<const char*>(this);
    for (size_t offset = 0; offset < kPrefetchBytes; offset += kCacheLine) __builtin_prefetch(at + offset);
  }
  bool wide() const { return capacity_ > kNarrowIndexLimit; }
  const StoredEntry& At(uint32_t slot) const { return entries_[Number(slot)]; }

  // The first slot whose entry is not below the key, below(entry) telling which side an entry is
  // on. The halving runs the same number of steps for every key and picks each half without a
  // branch, so a look-up never waits on a mispredicted comparison.
  template <typename Below>
  uint32_t LowerBound(Below below) const {
    const auto* index = reinterpret_cast<const uint8_t*>(this + 1);
    return wide() ? LowerBoundIn(reinterpret_cast<const uint32_t*>(index), below)
                  : LowerBoundIn(reinterpret_cast<const uint16_t*>(index), below);
  }

  // Inserts at slot when there is room; a full bucket is replaced by Grown first.
  void Insert(uint32_t slot, const StoredEntry& entry) {
    const uint32_t number = count_;
    entries_[number] = entry;
    if (wide()) {
      uint32_t* index = WideIndex();
      std::memmove(index + slot + 1, index + slot, (count_ - slot) * sizeof(uint32_t));
      index[slot] = number;
    } else {
      uint16_t* index = NarrowIndex();
      std::memmove(index + slot + 1, index + slot, (count_ - slot) * sizeof(uint16_t));
      index[slot] = static_cast<uint16_t>(number);
    }
    ++count_;
  }
  bool full() const { return count_ == capacity_; }

  // A copy with twice the capacity, or null when the bucket cannot grow any more.
  Bucket* Grown() const {
    if (capacity_ >= kMaxCapacity) return nullptr;
    Bucket* bigger = New(capacity_ * 2);
    std::memcpy(bigger->entries_, entries_, count_ * sizeof(StoredEntry));
    for (uint32_t i = 0; i < count_; ++i) {
      if (bigger->wide()) {
        bigger->WideIndex()[i] = Number(i);
      } else {
        bigger->NarrowIndex()[i] = static_cast<uint16_t>(Number(i));
      }
    }
    bigger->count_ = count_;
    return bigger;
  }

 private:
  explicit Bucket(uint32_t capacity)
      : capacity_(capacity),
        entries_(reinterpret_cast<StoredEntry*>(reinterpret_cast<uint8_t*>(this + 1) + IndexBytes(capacity))) {}

  static size_t IndexBytes(uint32_t capacity) {
    const size_t bytes = capacity > kNarrowIndexLimit ? 4ull * capacity : 2ull * capacity;
    return (bytes + 3) & ~size_t{3};
  }
  static size_t AllocationSize(uint32_t capacity) {
    return sizeof(Bucket) + IndexBytes(capacity) + sizeof(StoredEntry) * static_cast<size_t>(capacity);
  }
  uint16_t* NarrowIndex() { return reinterpret_cast<uint16_t*>(this + 1); }
  uint32_t* WideIndex() { return reinterpret_cast<uint32_t*>(this + 1); }
  uint32_t Number(uint32_t slot) const {
    const auto* index = reinterpret_cast<const uint8_t*>(this + 1);
    return wide() ? reinterpret_cast<const uint32_t*>(index)[slot] : reinterpret_cast<const uint16_t*>(index)[slot];
  }

  template <typename Number, typename Below>
  uint32_t LowerBoundIn(const Number* index, Below below) const {
    if (count_ == 0) return 0;
    uint32_t base = 0;
    for (uint32_t n = count_; n > 1;) {
      const uint32_t half = n / 2;
      base += below(entries_[index[base + half]]) ? half : 0;
      n -= half;
    }
    return base + (below(entries_[index[base]]) ? 1 : 0);
  }

  uint32_t capacity_;
  uint32_t count_ = 0;
  StoredEntry* entries_;
};

void ZSignIndex::BucketDeleter::operator()(Bucket* bucket) const { Bucket::Delete(bucket); }

ZSignIndex::ZSignIndex() = default;
ZSignIndex::~ZSignIndex() = default;

HRESULT ZSignIndex::AddRecord(const SignRecord* record, uint32_t* storedSignId) {
  if (!record || !storedSignId) return E_FAIL;
  if (record->value1 == kAbsentSignValue || record->value2 == kAbsentSignValue) {
    *storedSignId = 0;
    return S_FALSE;
  }
  if (!table_) table_.reset(new BucketPtr[kBucketCount]);
  BucketPtr& bucket = table_[record->value1 >> 16];
  if (!bucket) bucket.reset(Bucket::New(kFirstCapacity));
  const auto low16 = static_cast<uint16_t>(record->value1 & 0xFFFF);
  const uint64_t key = OrderKey(low16, record->type, record->pos2, record->value2);
  const uint32_t slot = bucket->LowerBound([key](const StoredEntry& e) { return OrderKey(e) < key; });
  if (slot < bucket->count() && OrderKey(bucket->At(slot)) == key) {
    *storedSignId = bucket->At(slot).signId;
    return S_OK;
  }
  if (bucket->full()) {
    Bucket* grown = bucket->Grown();
    if (!grown) return E_OUTOFMEMORY;
    bucket.reset(grown);
  }
  bucket->Insert(slot, StoredEntry{low16, record->type, record->pos2, record->value2, record->SignID});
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
  bucket->Prefetch();
  const auto low16 = static_cast<uint16_t>(value1 & 0xFFFF);
  const auto type = static_cast<uint8_t>(code);
  // The search compares the low bits alone, the cheapest key; the walk then passes over the few
  // entries of the same low bits and a smaller type, and ends after the file's type.
  for (uint32_t slot = bucket->LowerBound([low16](const StoredEntry& e) { return e.low16 < low16; });
       slot < bucket->count(); ++slot) {
    const StoredEntry& entry = bucket->At(slot);
    if (entry.low16 != low16 || entry.type > type) break;
    if (entry.type < type) continue;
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
