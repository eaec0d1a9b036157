/*
 * Runs file detection on real paths, from the internal computation up to the class that a host
 * creates from the built module. Most tests write a small image into a temporary folder, and
 * Compute turns the path into a request and returns both result codes with the record. The
 * exported class is tested separately because it reports file types in its own numbering. Tests
 * that need prebuilt images or certificates are compiled only when their fixture folder is
 * defined.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/detect_result_codes.h"
#include "fileinfo/file_info_class.h"
#include "fileinfo/file_info_request.h"
#include "fileinfo/file_type_codes.h"
#include "fileinfo/get_file_detected_info.h"
#include "platform/byte_reader.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/trust_results.h"
#include "platform/wide_string.h"
#include "support/pe_builder.h"
#include "support/temp_dir.h"
#include "zqbw/izqbw_file_info.h"
#include "zqbw/zqbw.h"

namespace {

class FileInfoPaths : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running without a usable folder.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes, uint64_t sparseSize = 0) {
    const std::string path = dir_.File(name);
    // The stream is a temporary, so the file is flushed and closed by the end of this statement,
    // before truncate changes its size.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Extending with truncate adds a hole that reads as zeros, which gives a very large file
    // without writing its data.
    if (sparseSize) EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(sparseSize)), 0);
    return path;
  }

  // ret is what the call itself returned, and result is the verdict on the file. They differ for a
  // missing file, so tests have to check the right one.
  struct Outcome {
    HRESULT ret;
    HRESULT result;
    ZRefPtr<IZQFileInfo> info;
  };
  Outcome Compute(const std::string& path) {
    ZRefPtr<ZQGetFileDetectedInfoImpl> computation(new ZQGetFileDetectedInfoImpl());
    EXPECT_EQ(computation->Init(nullptr), S_OK);
    // The request keeps only a pointer to this text, so the string must live until GetInfoEx
    // returns.
    const WString wide = Utf8ToWide(path);
    FileInfoRequest request = DefaultFileInfoRequest(kRequestEverything);
    request.path = wide.c_str();
    // Both codes start as failures, so a call that writes no result cannot pass for a success.
    Outcome o{E_FAIL, E_FAIL, nullptr};
    o.ret = computation->GetInfoEx(&request, o.info.put(), &o.result);
    return o;
  }

  TempDir dir_;
};

TEST_F(FileInfoPaths, UnopenablePathIsReportedInTheResult) {
  const Outcome o = Compute(dir_.File("missing.exe"));
  // The call counts as successful although the file could not be opened; the reason is in result,
  // and no info object is handed out.
  EXPECT_EQ(o.ret, S_OK);
  EXPECT_EQ(o.result, ZQBW_E_FILE_MISSING);
  EXPECT_FALSE(o.info);
}

TEST_F(FileInfoPaths, SparseLargePeIsNeverReadWhole) {
  const std::string path = Write("big.exe", BuildPeImage(DefaultPeSpec()), 200ull << 20);
  const Outcome o = Compute(path);
  ASSERT_EQ(o.result, ZQBW_S_OK);
  const FileDetectedInfo& r = *o.info->GetRecord();
  EXPECT_EQ(r.fileSize, 200u << 20);
  EXPECT_EQ(r.fileKind, kKindPe32);
  // Bit 15 goes with sign[15]. It stays clear although that slot holds the same nonzero value as
  // crc32, so a filled slot alone does not mean that the value is marked present.
  EXPECT_EQ(r.signPresentMask & 0x8000u, 0u);
  EXPECT_EQ(r.crc32, r.sign[15]);
  EXPECT_NE(r.crc32, 0u);
  EXPECT_EQ(r.flags & kInfoFlagWholeImageHashed, 0);
  EXPECT_EQ(r.evaluatedMask, kInfoMaskFullPe);
}

struct TypeCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint32_t expected;
};

std::vector<uint8_t> Pe32Plus() {
  PeImageSpec spec = DefaultPeSpec();
  // Magic, machine and optional header size change together to keep the image consistent: 0x20B is
  // PE32+, 0x8664 is x64, and 240 bytes hold the larger header with its 16 data directories.
  spec.magic = 0x20B;
  spec.machine = 0x8664;
  spec.sizeOfOptionalHeader = 240;
  return BuildPeImage(spec);
}

std::vector<uint8_t> NeExecutable() {
  std::vector<uint8_t> bytes(0x400, 0);
  bytes[0] = 'M', bytes[1] = 'Z';
  // Offset 0x3C of the DOS header holds the position of the new header, here 0x80, where the NE
  // signature is placed.
  bytes[0x3C] = 0x80;
  bytes[0x80] = 'N', bytes[0x81] = 'E';
  return bytes;
}

class ExportedFileType : public FileInfoPaths, public testing::WithParamInterface<TypeCase> {};

TEST_P(ExportedFileType, UsesTheClassOwnNumbers) {
  const std::string path = Write("file", GetParam().bytes);
  ZRefPtr<IZQBWFileInfo> fileInfo;
  ASSERT_EQ(CreateZQBWFileInfo(IID_IZQBWFileInfo, fileInfo.put_void()), S_OK);
  // Starting from 99 rather than zero helps to show that the call writes its output.
  uint32_t type = 99;
  ASSERT_EQ(fileInfo->GetFileType(nullptr, Utf8ToWide(path).c_str(), &type), S_OK);
  EXPECT_EQ(type, GetParam().expected);
}

// A 64-bit image counts as Other, just like NE and plain text; of these samples only the 32-bit PE
// has a number of its own.
INSTANTIATE_TEST_SUITE_P(Kinds, ExportedFileType,
                         testing::Values(TypeCase{"pe32", BuildPeImage(DefaultPeSpec()), kZQBWFileTypePe32},
                                         TypeCase{"pe32_plus", Pe32Plus(), kZQBWFileTypeOther},
                                         TypeCase{"ne", NeExecutable(), kZQBWFileTypeOther},
                                         TypeCase{"text", std::vector<uint8_t>(64, 'a'), kZQBWFileTypeOther}),
                         [](const auto& info) { return info.param.name; });

TEST_F(FileInfoPaths, FileTypeNeedsAFileOrAPath) {
  ZRefPtr<IZQBWFileInfo> fileInfo;
  ASSERT_EQ(CreateZQBWFileInfo(IID_IZQBWFileInfo, fileInfo.put_void()), S_OK);
  uint32_t type = 0;
  EXPECT_EQ(fileInfo->GetFileType(nullptr, nullptr, &type), E_INVALIDARG);
  // Unlike GetInfoEx, this method returns the failure to open directly, as there is no separate
  // result to carry it.
  EXPECT_TRUE(FAILED(fileInfo->GetFileType(nullptr, dir_.WideFile("missing").c_str(), &type)));
}

#ifdef ZQBW_PE_FIXTURE_DIR
TEST_F(FileInfoPaths, RealImagesReportTheirVersionResource) {
  for (const auto& [name, hasVersion] : {std::pair{"plain.exe", false}, std::pair{"versioned.exe", true}}) {
    SCOPED_TRACE(name);
    const Outcome o = Compute(std::string(ZQBW_PE_FIXTURE_DIR) + "/" + name);
    ASSERT_EQ(o.result, ZQBW_S_OK);
    const FileDetectedInfo& r = *o.info->GetRecord();
    EXPECT_EQ(r.fileKind, kKindPe32);
    EXPECT_EQ((r.flags & kInfoFlagHasVersion) != 0, hasVersion);
    // These images are hashed whole, in contrast to the sparse 200 MiB file above.
    EXPECT_EQ(r.flags & kInfoFlagWholeImageHashed, kInfoFlagWholeImageHashed);
    EXPECT_EQ(r.flags & kInfoFlagSigned, 0);  // unsigned images carry no signer names
  }
}
#endif

#ifdef SIGNATURE_FIXTURE_DIR
TEST_F(FileInfoPaths, SignedImagesCarryTheirSignerNames) {
  // The computation trusts the roots and catalogs beside the module.
  namespace fs = std::filesystem;
  const fs::path fixtures = SIGNATURE_FIXTURE_DIR;
  const fs::path moduleFolder = WideToUtf8(GetModuleFolder());
  // Copies from an earlier run may still lie beside the module, and without overwriting the copy
  // would fail on them.
  const auto overwrite = fs::copy_options::overwrite_existing;
  fs::copy_file(fixtures / "root.pem", moduleFolder / "codesign-roots.pem", overwrite);
  fs::copy_file(fixtures / "catalog-roots.pem", moduleFolder / "catalog-roots.pem", overwrite);
  fs::copy(fixtures / "catalogs", moduleFolder / "catalogs", overwrite | fs::copy_options::recursive);
  ZManualClock clock(0, 1735689600);  // 2025-01-01, inside every fixture certificate's validity
  const std::string inter = "Fixture Code Signing CA";
  const std::string leaf = "Fixture Publisher";
  const struct {
    std::string path;
    HRESULT verifyResult;
    uint8_t signedKind;  // 0: no signature record
  } cases[] = {
      {(fixtures / "trusted-sha256.exe").string(), S_OK, 2},
      {(fixtures / "tampered.exe").string(), TRUST_E_BAD_DIGEST, 2},  // names also when it does not verify
      {(fixtures / "unsigned.exe").string(), S_OK, 1},                // its hash is in a trusted catalog
      {Write("plain.exe", BuildPeImage(DefaultPeSpec())), S_OK, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Outcome o = Compute(c.path);
    ASSERT_EQ(o.result, ZQBW_S_OK);
    EXPECT_EQ((o.info->GetRecord()->flags & kInfoFlagSigned) != 0, c.signedKind != 0);
    std::vector<uint8_t> expected;  // the signature record alone: no sections, not a DLL
    if (c.signedKind) {
      // The length counts the whole record, itself included: 2 for the length, 1 for the type, 4
      // for the verify result, 1 for the kind and 2 for the name lengths make 10. With names of 23
      // and 17 bytes the total is 50.
      AppendU16(expected, static_cast<uint16_t>(10 + inter.size() + leaf.size()));
      expected.push_back(3);
      AppendU32(expected, static_cast<uint32_t>(c.verifyResult));
      expected.push_back(c.signedKind);
      // Each name length takes one byte, and the names follow without terminators, issuer first.
      expected.push_back(static_cast<uint8_t>(inter.size()));
      expected.push_back(static_cast<uint8_t>(leaf.size()));
      expected.insert(expected.end(), inter.begin(), inter.end());
      expected.insert(expected.end(), leaf.begin(), leaf.end());
    }
    const uint8_t* extra = o.info->GetExtraData();
    // Without extra data the pointer may be null, which is compared as an empty vector and matches
    // the case that has no signature.
    EXPECT_EQ(extra ? std::vector<uint8_t>(extra, extra + o.info->GetExtraSize()) : std::vector<uint8_t>(), expected);
  }
}
#endif

TEST_F(FileInfoPaths, HostsCreateTheClassByItsIdFromTheModule) {
  void* module = dlopen(ZQBW_MODULE_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  // Taking the type from the header's declaration keeps this cast in step with the function's
  // signature, while the address itself comes from the loaded module.
  auto create = reinterpret_cast<decltype(&CreateObjectByClassId)>(dlsym(module, "CreateObjectByClassId"));
  ASSERT_NE(create, nullptr);
  IZQBWFileInfo* fileInfo = nullptr;
  ASSERT_EQ(create(&CLSID_ZQBWFileInfoImpl, &IID_IZQBWFileInfo, reinterpret_cast<void**>(&fileInfo)), S_OK);
  const std::string path = Write("app.exe", BuildPeImage(DefaultPeSpec()));
  uint32_t type = 0;
  EXPECT_EQ(fileInfo->Init(), S_OK);
  EXPECT_EQ(fileInfo->GetFileType(nullptr, Utf8ToWide(path).c_str(), &type), S_OK);
  EXPECT_EQ(type, kZQBWFileTypePe32);
  // The object's code lives in the module, so the last reference has to go before dlclose. A
  // return value of 0 confirms that none is left.
  EXPECT_EQ(fileInfo->Release(), 0u);
  dlclose(module);
}

}  // namespace
