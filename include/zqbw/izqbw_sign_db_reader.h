// A reader of the dynamic signs stored in the base database. Its life is one transaction on the
// database (begun when the data container creates it, ended by Finish), so the signs read and the
// signs cleared are the same ones, whatever other processes write meanwhile.
#pragma once

#include <vector>

#include "zqbw/base.h"
#include "zqbw/sign_records.h"

// What a reader hands out: a white-sign reader fills white, a ZQS reader zqs, in row order.
struct SignDbRecords {
  std::vector<WhiteSignRecord> white;
  std::vector<ZQSSignRecord> zqs;
};

class IZQBWSignDbReader {
 public:
  // E_POINTER for NULL, E_FAIL when the read fails.
  virtual HRESULT Read(SignDbRecords* out) = 0;
  // clear: delete every stored sign of the reader's kind. Ends the transaction and destroys the
  // reader; E_FAIL when the commit failed.
  virtual HRESULT Finish(bool clear) = 0;

 protected:
  ~IZQBWSignDbReader() = default;
};
