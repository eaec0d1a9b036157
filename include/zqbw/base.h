// Base types shared by the module and its hosts: result codes, GUIDs, UTF-16 text and IUnknown.
#pragma once

#include <cstdint>

using HRESULT = int32_t;
using BOOL = int32_t;
using WCHAR = char16_t;

// A 16-byte class or interface id, compared byte by byte.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

namespace guid_detail {
constexpr uint32_t HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  throw "invalid hex digit in GUID literal";
}
constexpr uint32_t HexField(const char* text, int digits) {
  uint32_t value = 0;
  for (int i = 0; i < digits; ++i) value = value * 16 + HexDigit(text[i]);
  return value;
}
}  // namespace guid_detail

// MakeGuid("2CC4F9AE-0BE9-475C-841D-CC1756CCFD3B"), braces optional.
consteval GUID MakeGuid(const char* text) {
  if (text[0] == '{') ++text;
  GUID g{};
  g.Data1 = guid_detail::HexField(text, 8);
  g.Data2 = static_cast<uint16_t>(guid_detail::HexField(text + 9, 4));
  g.Data3 = static_cast<uint16_t>(guid_detail::HexField(text + 14, 4));
  const int offsets[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(guid_detail::HexField(text + offsets[i], 2));
  return g;
}

using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

// Every interface starts with these three slots. Interfaces have no virtual destructor: it would
// add slots that hosts do not expect.
class IUnknown {
 public:
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  ~IUnknown() = default;
};

constexpr GUID IID_IUnknown = MakeGuid("00000000-0000-0000-C000-000000000046");
