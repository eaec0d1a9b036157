// A loaded fsg sign file, read in place: the entries of one bucket (the high 16 bits of value1),
// their sign ids and the file's version. A loaded reader is immutable and may be shared by threads.
#pragma once

#include <cstdint>

#include "zqbw/base.h"
#include "zqbw/sign_records.h"

constexpr IID IID_IZFsgReader = MakeGuid("F8D27D23-AD8D-4F25-A1CA-85305041E681");

// Every operation gives E_FAIL for a null out-pointer; those that read the file also while the
// reader is not loaded.
class IZFsgReader : public IUnknown {
 public:
  virtual HRESULT GetReserved1(uint32_t* value) = 0;  // section header word at offset 44
  virtual HRESULT GetReserved0(uint32_t* value) = 0;  // always 0
  virtual HRESULT GetReserved2(uint32_t* value) = 0;  // section header word at offset 48
  virtual HRESULT GetCount(uint32_t* count) = 0;
  virtual HRESULT GetReserved3(uint32_t* value) = 0;  // always E_FAIL
  // YYYYMMDDNN of the header's date and build.
  virtual HRESULT GetVersion(uint32_t* version) = 0;
  virtual HRESULT IsLoaded(int32_t* loaded) = 0;
  virtual HRESULT NoOp() = 0;
  // Each type code 0-15 of the type mask, ascending, into the first byte of the next 16-byte slot
  // of out (room for 16 slots); count is the number written.
  virtual HRESULT GetKinds(uint8_t* out, int32_t* count) = 0;
  // The bucket of key >> 16: its first entry index, its entry count and its entries (null when
  // empty).
  virtual HRESULT GetBucket(uint32_t key, const FsgEntry** entries, uint32_t* count, uint32_t* start) = 0;
  virtual HRESULT GetSignId(uint32_t index, uint32_t* signId) = 0;
  // The first non-empty bucket after bucket key >> 16, as its number << 16; E_FAIL when none.
  virtual HRESULT NextBucket(uint32_t key, uint32_t* nextKey) = 0;

 protected:
  ~IZFsgReader() = default;
};
