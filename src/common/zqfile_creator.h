// The file-object factory: plain streams for type 1, block-cached provider-routed streams for
// every other type.
#pragma once

#include "com/com_object.h"
#include "zqbw/izqfile.h"

class ZQfileCreator final : public IZQfileCreator {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ZQBW_PLAIN_REFCOUNT();
  // The stream carries one reference and is not open yet.
  HRESULT CreateInstance(uint32_t type, IZQFile** out, uint32_t reserved) override;
};
