// A recogniser that answers a fixed type code and sixteen sign values, for tests of the sign
// index and the local engine's stages. Like the real one, a position of 16 or more reads sign 9.
#pragma once

#include <array>
#include <cstdint>

#include "fileinfo/izq_file_type_detector.h"
#include "platform/hresult.h"

class FakeRecogniser final : public IZQFileTypeDetector {
 public:
  FakeRecogniser(int32_t typeCode, std::array<uint32_t, 16> signs) : typeCode_(typeCode), signs_(signs) {}

  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT Open(IZQFile*, IZQBWEmergCheck*) override { return S_OK; }
  HRESULT Close() override { return S_OK; }
  HRESULT GetKind(int32_t* code) override {
    if (failKind_) return E_FAIL;
    *code = typeCode_;
    return S_OK;
  }
  HRESULT GetProperty(uint32_t index, uint32_t* value) override {
    *value = signs_[index >= 16 ? 9 : index];
    return S_OK;
  }
  HRESULT GetType(int32_t* kind) override {
    *kind = 0;
    return S_OK;
  }
  HRESULT GetProperties(uint32_t, uint32_t*, uint32_t*) override { return E_NOTIMPL; }
  HRESULT EnumEntries(IUnknown*) override { return E_NOTIMPL; }

  void FailGetKind() { failKind_ = true; }
  void SetSign(uint32_t index, uint32_t value) { signs_[index] = value; }

 private:
  int32_t typeCode_;
  std::array<uint32_t, 16> signs_;
  bool failKind_ = false;
};
