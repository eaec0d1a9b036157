// The values behind the "c" form field of every cloud request (product, request, client) and the
// field itself, signed with the request key.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zqbw/base.h"

class ZQBWNetHttpHeader {
 public:
  static constexpr size_t kFieldChars = 32;
  // The client text when the machine id cannot be had.
  static constexpr char kFallbackUuid[] = "47E6ADE0BB9287b1DE2A1D6B08417096";

  ZQBWNetHttpHeader();
  virtual ~ZQBWNetHttpHeader() = default;

  // Copy at most 32 characters; NULL gives E_INVALIDARG. The texts of p and product go into the
  // field's text as they stand, so a text holding '&', '=' or '%' is refused (E_INVALIDARG) rather
  // than allowed to add or change fields.
  HRESULT SetP(const char* text);
  HRESULT SetProduct(const char* text);
  HRESULT SetKey(const char* text);
  // Replaces the client text taken from the machine id; an empty text sends the field without cid.
  HRESULT SetUuid(const char* text);

  virtual const char* GetKey() { return key_; }
  virtual const char* GetProduct() { return product_; }
  // The field's value for a body scrambled with seed sd and ds bytes long (0 and 0 for requests
  // without a scrambled body), with a fresh request UUID.
  virtual HRESULT BuildCField(std::string* out, uint32_t sd, uint32_t ds);

  // The field's text before encoding, for the request UUID u (32 upper-case hex characters).
  std::string CFieldText(std::string_view u, uint32_t sd, uint32_t ds) const;
  // Base64 with a CR LF after every 76 characters and none after the last line.
  static std::string EncodeCField(std::string_view text);

  const char* uuid() const { return uuid_; }
  const std::string& cv() const { return cv_; }

 private:
  char p_[kFieldChars + 1] = {};
  char product_[kFieldChars + 1] = {};
  char key_[kFieldChars + 1] = {};
  char uuid_[kFieldChars + 1] = {};
  std::string cv_;
};
