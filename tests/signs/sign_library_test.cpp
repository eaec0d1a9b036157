// The sign-library component: its settings come from the configuration, the self sign file
// replaces the non-requisite ones and blocks new ones, a second self file replaces the first, and
// only files this process made are ever deleted.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine_test_files.h"
#include "fsg_test_files.h"
#include "platform/paths.h"
#include "signs/own_sign_files.h"
#include "signs/sign_library.h"
#include "support/fake_component_site.h"
#include "support/fake_config.h"
#include "support/temp_dir.h"

namespace {

SignValues FileSigns() {
  SignValues s{};
  s[9] = 0xABCD0001;
  s[2] = 0x22;
  return s;
}

SignRecord FileRecord(uint32_t signId) { return SignRecord{0xABCD0001, 9, 2, 0, 0x22, signId}; }

class SignLibraryTest : public testing::Test {
 protected:
  void SetUp() override {
    WriteSignedFile(file_, kKindPe32, FileSigns());
    config_.wbFsgFile = Utf8ToWide(dir_.File("zqbw_wib.fsg"));
    site_.Add(IID_IZQbwdtCfg, &config_);
    ASSERT_EQ(CreateSignLibrary(IID_IZQBWSignLibrary, library_.put_void()), S_OK);
    ASSERT_EQ(library_->QueryInterface(IID_IZQBWLocalEngine, engine_.put_void()), S_OK);
    ASSERT_EQ(library_->Init(&site_), S_OK);
  }
  void TearDown() override { library_->UnInit(); }

  WString SignFile(const std::string& name, uint32_t signId) {
    const std::string path = dir_.File(name);
    WriteBytes(path, BuildFsgBytes({FileRecord(signId)}));
    return Utf8ToWide(path);
  }

  HRESULT Append(const WString& path, bool requisite, bool self) {
    const SignFileInfo info{sizeof info, kSignFileTypeFsg, path.c_str(), requisite ? 1u : 0u};
    return library_->AppendSignFile(&info, self);
  }

  // The SignID the file is white with, 0 for no verdict.
  uint32_t WhiteSignId() {
    const WString path = Utf8ToWide(file_);
    LocalDetectResult result{};
    result.size = sizeof result;
    LocalDetectRequest request{sizeof request, nullptr, path.c_str(), &result, nullptr};
    EXPECT_EQ(engine_->Detect(&request), S_OK);
    return result.status == kLocalWhite ? result.signId : 0;
  }

  TempDir dir_;
  std::string file_ = dir_.File("app.exe");
  FakeConfig config_;
  FakeComponentSite site_;
  ScopedSignedFileRecogniser recogniser_;
  ZRefPtr<IZQBWSignLibrary> library_;
  ZRefPtr<IZQBWLocalEngine> engine_;
};

TEST_F(SignLibraryTest, InitCountsOnceAndNeedsASite) {
  EXPECT_EQ(library_->Init(&site_), S_FALSE);
  ZRefPtr<IZQBWSignLibrary> other;
  ASSERT_EQ(CreateSignLibrary(IID_IZQBWSignLibrary, other.put_void()), S_OK);
  EXPECT_EQ(other->Init(nullptr), E_INVALIDARG);
  FakeComponentSite empty;
  EXPECT_TRUE(FAILED(other->Init(&empty)));
}

TEST_F(SignLibraryTest, TheSelfSignFileReplacesNonRequisiteFilesAndBlocksNewOnes) {
  ASSERT_EQ(Append(SignFile("host.fsg", 10), false, false), S_OK);
  EXPECT_EQ(WhiteSignId(), 10u);
  ASSERT_EQ(Append(SignFile("self.fsg", 20), true, true), S_OK);
  EXPECT_EQ(WhiteSignId(), 20u);  // host.fsg went out when the self file came in
  EXPECT_EQ(Append(SignFile("late.fsg", 30), false, false), S_FALSE);
  EXPECT_EQ(Append(SignFile("needed.fsg", 40), true, false), S_OK);  // requisite files still load
  ASSERT_EQ(library_->RemoveSignFile(1, SignFile("self.fsg", 20).c_str()), S_OK);
  EXPECT_EQ(WhiteSignId(), 40u);
}

TEST_F(SignLibraryTest, ASecondSelfFileReplacesTheFirstAndOnlyOwnCopiesAreDeleted) {
  const WString ownCopy = SignFile("fsg1234.tmp", 20);
  NoteOwnSignFile(ownCopy);
  const WString hostFile = SignFile("host-self.fsg", 21);
  ASSERT_EQ(Append(ownCopy, true, true), S_OK);
  ASSERT_EQ(Append(hostFile, true, true), S_OK);
  EXPECT_EQ(WhiteSignId(), 21u);                             // the first self file is no longer matched
  EXPECT_FALSE(std::filesystem::exists(ToFsPath(ownCopy)));  // our copy went with it
  library_->UnInit();
  EXPECT_TRUE(std::filesystem::exists(ToFsPath(hostFile)));  // not ours: kept
}

TEST_F(SignLibraryTest, UnInitDeletesTheOwnSelfCopyButNeverTheBackup) {
  const WString backup = SignFile("zqbw_wib.fsg", 20);
  NoteOwnSignFile(backup);  // even a backup this process wrote is shared with the others
  ASSERT_EQ(Append(backup, true, true), S_OK);
  library_->UnInit();
  EXPECT_TRUE(std::filesystem::exists(ToFsPath(backup)));
  ASSERT_EQ(library_->Init(&site_), S_OK);
  const WString ownCopy = SignFile("fsg99.tmp", 22);
  NoteOwnSignFile(ownCopy);
  ASSERT_EQ(Append(ownCopy, true, true), S_OK);
  EXPECT_EQ(WhiteSignId(), 22u);
  library_->UnInit();
  EXPECT_FALSE(std::filesystem::exists(ToFsPath(ownCopy)));
  EXPECT_FALSE(IsOwnSignFile(ownCopy));
}

TEST_F(SignLibraryTest, ResetLocalWhiteSignsReplacesTheDynamicWhiteSigns) {
  ASSERT_EQ(Append(SignFile("other.fsg", 5), true, false), S_OK);
  LocalWhiteSignElement first{{70, 9, 2, {0, 0}, 0xABCD0001, 0x22}, {}};
  ASSERT_EQ(library_->ResetLocalWhiteSigns(&first, 1), S_OK);
  EXPECT_EQ(WhiteSignId(), 70u);  // the dynamic white signs come before the sign files
  LocalWhiteSignElement others[2] = {{{71, 9, 2, {0, 0}, 0x1, 0x22}, {}}, {{0, 9, 2, {0, 0}, 0x2, 0x22}, {}}};
  EXPECT_EQ(library_->ResetLocalWhiteSigns(others, 2), E_INVALIDARG);  // stops at the record without a SignID
  EXPECT_EQ(WhiteSignId(), 5u);
  uint32_t count = 0;
  ASSERT_EQ(library_->QueryMemoryCache(&count), S_OK);
  EXPECT_EQ(count, 2u);  // inserted ever: clearing does not lower it
  EXPECT_EQ(library_->ResetLocalWhiteSigns(nullptr, 1), E_INVALIDARG);
}

}  // namespace
