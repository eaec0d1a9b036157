// The three reading operations a zip writer needs of a stream it adds to an archive, with the
// arguments of the IZQFile operations of the same names.
#pragma once

#include "zqbw/base.h"

class IZStreamReader {
 public:
  virtual HRESULT Read(void* buf, uint32_t len, uint32_t* got) = 0;
  virtual HRESULT Seek(int32_t low, int32_t high, uint32_t origin, uint64_t* newPos) = 0;
  virtual HRESULT GetSize(uint64_t* size) = 0;

 protected:
  ~IZStreamReader() = default;
};
