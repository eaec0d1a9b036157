// Files for the local engine's stage tests: each file says outright which kind it is and which
// sixteen sign values it has, and a recogniser installed in place of the real one reads them back.
// That way every stage can be driven by exact values, and a clock step per sign read lets a test
// make a detection as slow as it needs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "com/com_object.h"
#include "com/object_factory.h"
#include "common/zqfile_creator.h"
#include "fileinfo/file_type_codes.h"
#include "fileinfo/izq_file_type_detector.h"
#include "platform/byte_reader.h"
#include "platform/clock.h"
#include "platform/ref_ptr.h"

using SignValues = std::array<uint32_t, 16>;

inline constexpr char kSignedFileMagic[4] = {'S', 'I', 'G', 'N'};

inline void WriteSignedFile(const std::string& path, int32_t kind, const SignValues& signs) {
  std::vector<uint8_t> bytes(kSignedFileMagic, kSignedFileMagic + 4);
  AppendU32(bytes, static_cast<uint32_t>(kind));
  for (uint32_t s : signs) AppendU32(bytes, s);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Milliseconds the manual clock moves on each sign read (0: it stands still).
inline std::atomic<uint32_t> g_msPerSignRead{0};
inline ZManualClock* g_testClock = nullptr;

class SignedFileRecogniser final : public IZQFileTypeDetector {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceFrom(this, iid, out, {{&IID_IZQFileTypeDetector, this}});
  }
  ZQBW_PLAIN_REFCOUNT();
  HRESULT Open(IZQFile* stream, IZQBWEmergCheck*) override {
    uint8_t bytes[72] = {};
    uint32_t got = 0;
    if (FAILED(stream->ReadAt(0, 0, bytes, sizeof bytes, &got)) || got != sizeof bytes) return E_FAIL;
    ByteCursor cursor(ByteView(bytes, sizeof bytes), 4);
    kind_ = static_cast<int32_t>(cursor.U32());
    for (uint32_t& s : signs_) s = cursor.U32();
    open_ = true;
    return S_OK;
  }
  HRESULT Close() override {
    open_ = false;
    return S_OK;
  }
  HRESULT GetKind(int32_t* code) override {
    if (!open_) return E_FAIL;
    *code = FileTypeCodeOfKind(kind_);
    return S_OK;
  }
  HRESULT GetProperty(uint32_t index, uint32_t* value) override {
    if (!open_) return E_FAIL;
    if (g_testClock && g_msPerSignRead) g_testClock->AdvanceMs(g_msPerSignRead);
    *value = signs_[index >= 16 ? 9 : index];
    return S_OK;
  }
  HRESULT GetType(int32_t* kind) override {
    *kind = kind_;
    return S_OK;
  }
  HRESULT GetProperties(uint32_t, uint32_t*, uint32_t*) override { return E_NOTIMPL; }
  HRESULT EnumEntries(IUnknown*) override { return E_NOTIMPL; }

 private:
  bool open_ = false;
  int32_t kind_ = kKindUnknown;
  SignValues signs_{};
};

inline HRESULT CreateSignedFileRecogniser(REFIID iid, void** out) {
  return CreateAndQuery<SignedFileRecogniser>(iid, out);
}

// Installs the recogniser above (and the real file factory) for the lifetime of the object.
class ScopedSignedFileRecogniser {
 public:
  ScopedSignedFileRecogniser() : previous_(InstallFactoryTables(&tables_)) {}
  ~ScopedSignedFileRecogniser() { InstallFactoryTables(previous_); }
  ScopedSignedFileRecogniser(const ScopedSignedFileRecogniser&) = delete;
  ScopedSignedFileRecogniser& operator=(const ScopedSignedFileRecogniser&) = delete;

 private:
  static constexpr FactoryRow kHelpers[] = {
      {CLSID_ZQFileTypeDetector, &CreateSignedFileRecogniser},
      {IID_IZQfileCreator, &CreateAndQuery<ZQfileCreator>},
  };
  FactoryTables tables_{{}, {kHelpers, 2}};
  const FactoryTables* previous_;
};
