// ZSignIndex: an in-memory set of two-sign records, bucketed by the high 16 bits of value1, built
// for fast insertion of many records and for matching one open file. It has no lock of its own:
// its users hold theirs around every call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "fileinfo/izq_file_type_detector.h"
#include "zqbw/sign_records.h"

struct SignIndexMatch {
  uint8_t type;
  uint8_t pos2;
  uint32_t value1;
  uint32_t value2;
  uint32_t SignID;
};

class ZSignIndex {
 public:
  ZSignIndex();
  ~ZSignIndex();
  ZSignIndex(const ZSignIndex&) = delete;
  ZSignIndex& operator=(const ZSignIndex&) = delete;

  // Inserts the record unless an equal one is stored, and gives the stored record's SignID
  // either way. A record with the absent-value marker as value1 or value2 would match every file
  // that lacks those signs, so it is refused: S_FALSE and SignID 0.
  HRESULT AddRecord(const SignRecord* record, uint32_t* storedSignId);
  // The first stored record, in sort order, that the open file matches. E_FAIL for null
  // arguments.
  HRESULT Match(IZQFileTypeDetector* recogniser, bool* hit, SignIndexMatch* result) const;
  // Frees every bucket; the inserted-record count stays.
  void Clear();
  // Records ever inserted.
  uint32_t insertedCount() const { return inserted_.load(); }

  // Walk in record order: by value1, type, pos2, value2. E_FAIL at the end.
  struct Position {
    uint32_t bucket;
    uint32_t slot;
  };
  HRESULT First(Position* position) const;
  HRESULT Next(Position* position) const;
  HRESULT Get(const Position& position, SignRecord* record) const;

  // How one bucket is laid out now (for tests of the growth rule).
  struct BucketShape {
    uint32_t capacity;
    uint32_t count;
    bool wideIndex;  // 32-bit entry numbers
  };
  BucketShape ShapeOf(uint32_t bucket) const;

 private:
  class Bucket;
  struct BucketDeleter {
    void operator()(Bucket* bucket) const;
  };
  using BucketPtr = std::unique_ptr<Bucket, BucketDeleter>;
  bool FindFrom(uint32_t bucket, Position* position) const;

  std::unique_ptr<BucketPtr[]> table_;
  std::atomic<uint32_t> inserted_{0};
};
