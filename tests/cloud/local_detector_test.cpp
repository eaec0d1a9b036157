// The local detector over a fake local engine: the emergency rule, the application type, the data
// container's record; the emergency check; the composite detector's Init.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud/composite_detector.h"
#include "cloud/emerg_check.h"
#include "cloud/local_detector.h"
#include "fileinfo/file_type_codes.h"
#include "support/component_mocks.h"

namespace {

using testing::_;
using testing::Return;

class MockZQFile : public IZQFile {
 public:
  MOCK_METHOD(HRESULT, Open, (const WCHAR*, uint32_t), (override));
  MOCK_METHOD(HRESULT, Read, (void*, uint32_t, uint32_t*), (override));
  MOCK_METHOD(HRESULT, Write, (const void*, uint32_t, uint32_t*), (override));
  MOCK_METHOD(HRESULT, Seek, (int32_t, int32_t, uint32_t, uint64_t*), (override));
  MOCK_METHOD(HRESULT, GetPosition, (uint64_t*), (override));
  MOCK_METHOD(HRESULT, SetSize, (uint32_t, int32_t, uint64_t*), (override));
  MOCK_METHOD(HRESULT, GetSize, (uint64_t*), (override));
  MOCK_METHOD(HRESULT, Flush, (), (override));
  MOCK_METHOD(HRESULT, ReadAt, (uint32_t, int32_t, void*, uint32_t, uint32_t*), (override));
  MOCK_METHOD(HRESULT, GetFileName, (WCHAR*, uint32_t*), (override));
};

// Gives each test a local detector that is already initialised, on a site offering an engine, a
// configuration, a data container and a result cache, all of them mocks.
class LocalDetectorTest : public testing::Test {
 protected:
  void SetUp() override {
    site_.Add(IID_IZQBWLocalEngine, &engine_);
    site_.Add(IID_IZQbwdtCfg, &config_);
    site_.Add(IID_IZQBWDataContainer, &container_);
    site_.Add(IID_IZQBWResultCache, &cache_);
    detector_ = CreateLocalDetector(&site_);
    ASSERT_EQ(detector_->Init(0), S_OK);
  }
  // The engine answers status with sign id 77 for every file.
  void EngineAnswers(uint32_t status) {
    ON_CALL(engine_, Detect).WillByDefault([status](LocalDetectRequest* request) {
      request->result->status = status;
      request->result->signId = 77;
      return S_OK;
    });
  }

  CountedMock<MockZQBWLocalEngine> engine_{{IID_IZQBWLocalEngine}};
  CountedMock<MockZQbwdtCfg> config_{{IID_IZQbwdtCfg}};
  CountedMock<MockZQBWDataContainer> container_{{IID_IZQBWDataContainer}};
  CountedMock<MockZQBWResultCache> cache_{{IID_IZQBWResultCache}};
  FakeSite site_;
  ZRefPtr<IZQBWLocalDetector> detector_;
};

TEST_F(LocalDetectorTest, AnEmergencyFileOfAnUncheckedTypeGoesToTheCloud) {
  EngineAnswers(kLocalKindNotSupported);
  // Answers 1 for the urgent path and 0 for others, so the two requests below differ in nothing
  // but the emergency rule.
  ON_CALL(config_, CheckEmergQuery(nullptr, _)).WillByDefault([](const WCHAR*, const WCHAR* path) {
    return WString(path) == u"/x/urgent.js" ? 1 : 0;
  });
  LocalDetectResult result{sizeof(LocalDetectResult)};
  LocalDetectRequest request{sizeof(LocalDetectRequest), nullptr, u"/x/urgent.js", &result, nullptr};
  EXPECT_CALL(container_, AddLocalResult(_)).Times(2);
  EXPECT_EQ(detector_->LocalDetect(&request), S_OK);
  // The engine's not-supported answer has been replaced by no verdict, which leaves the file open
  // for the cloud; the plain file further down keeps the engine's answer.
  EXPECT_EQ(result.status, kLocalNoVerdict);
  EXPECT_EQ(result.fileTypeCode, kTypeFallback);

  LocalDetectResult other{sizeof(LocalDetectResult)};
  LocalDetectRequest plain{sizeof(LocalDetectRequest), nullptr, u"/x/plain.js", &other, nullptr};
  EXPECT_EQ(detector_->LocalDetect(&plain), S_OK);
  EXPECT_EQ(other.status, kLocalKindNotSupported);
}

TEST_F(LocalDetectorTest, DecidedResultsOfTheFullSizeGetTheirApplicationType) {
  EngineAnswers(kLocalWhite);
  // The key is the sign id 77 that the engine mock put into the result, so a type of 5 shows that
  // the id went from the engine to the cache.
  ON_CALL(cache_, GetAppType(77, _)).WillByDefault([](uint32_t, uint32_t* type) {
    *type = 5;
    return S_OK;
  });
  LocalDetectResult full{sizeof(LocalDetectResult)};
  LocalDetectRequest request{sizeof(LocalDetectRequest), nullptr, u"/x/a.exe", &full, nullptr};
  EXPECT_EQ(detector_->LocalDetect(&request), S_OK);
  EXPECT_EQ(full.appType, 5u);

  // States a size 4 bytes short, as a caller built without the last field would. The type must
  // then not be written; the object itself is full-sized, so reading its appType, zero from the
  // initialiser, is valid.
  LocalDetectResult shorter{sizeof(LocalDetectResult) - 4};
  request.result = &shorter;
  EXPECT_EQ(detector_->LocalDetect(&request), S_OK);
  EXPECT_EQ(shorter.appType, 0u);
}

TEST_F(LocalDetectorTest, FailuresAreNotRecordedAndBadRequestsRefused) {
  ON_CALL(engine_, Detect).WillByDefault(Return(E_FAIL));
  // Holds for the whole test: neither the engine's failure nor the two refused requests may reach
  // the container.
  EXPECT_CALL(container_, AddLocalResult).Times(0);
  LocalDetectResult result{sizeof(LocalDetectResult)};
  LocalDetectRequest request{sizeof(LocalDetectRequest), nullptr, u"/x/a.exe", &result, nullptr};
  EXPECT_EQ(detector_->LocalDetect(&request), E_FAIL);
  EXPECT_EQ(detector_->LocalDetect(nullptr), E_POINTER);
  request.result = nullptr;
  EXPECT_EQ(detector_->LocalDetect(&request), E_POINTER);
  // SetUp already initialised the detector, so a second Init answers S_FALSE. It is not counted:
  // one UnInit takes the detector down and the next finds nothing to do.
  EXPECT_EQ(detector_->Init(0), S_FALSE);
  EXPECT_EQ(detector_->UnInit(0), S_OK);
  EXPECT_EQ(detector_->UnInit(0), S_FALSE);
}

TEST(EmergCheck, AFileWhoseNameCannotBeReadIsNoEmergencyFile) {
  CountedMock<MockZQbwdtCfg> config{{IID_IZQbwdtCfg}};
  // The configuration calls each name an emergency, so the zeros below come from the check itself.
  ON_CALL(config, CheckEmergQuery).WillByDefault(Return(1));
  ZRefPtr<IZQBWEmergCheck> check = CreateEmergCheck(&config, u"chan");
  CountedMock<MockZQFile> file{{IID_IZQFile}};
  ON_CALL(file, GetFileName).WillByDefault(Return(E_FAIL));
  // When a stream is given, its own name decides. The path next to it looks urgent but is not used
  // as a substitute when GetFileName fails.
  EXPECT_EQ(check->IsEmergFile(&file, u"/x/urgent.js"), 0);
  EXPECT_EQ(check->IsEmergFile(nullptr, nullptr), 0);
  EXPECT_CALL(config, CheckEmergQuery(testing::Truly([](const WCHAR* c) { return WString(c) == u"chan"; }), _));
  EXPECT_NE(check->IsEmergFile(nullptr, u"/x/urgent.js"), 0);
  // Dropped by hand so that the count can be read while config still exists; the 1 left is the
  // test's own.
  check.reset();
  EXPECT_EQ(config.refs, 1);
}

TEST(CompositeDetector, AFailingNetInitLeavesBothDetectorsUninitialised) {
  CountedMock<MockZQBWLocalEngine> engine{{IID_IZQBWLocalEngine}};
  FakeSite site;  // no configuration: the net detector cannot start
  site.Add(IID_IZQBWLocalEngine, &engine);
  ZRefPtr<IZQBWDetector> detector = CreateCompositeDetector(&site);
  const DetectorInitParam shortParam{kDetectorInitParamMinSize, u"chan", u"key", 0, 0xDEAD};
  EXPECT_EQ(detector->Init(&shortParam), E_NOINTERFACE);
  LocalDetectResult result{sizeof(LocalDetectResult)};
  LocalDetectRequest request{sizeof(LocalDetectRequest), nullptr, u"/x/a.exe", &result, nullptr};
  // The engine was on the site, so the local half had what it needed. Its E_FAIL shows that it is
  // not left running when the net half fails.
  EXPECT_EQ(detector->LocalDetect(&request), E_FAIL);
  EXPECT_EQ(detector->UnInit(0), S_FALSE);
  EXPECT_EQ(detector->Init(nullptr), E_INVALIDARG);
  detector.reset();
  EXPECT_EQ(engine.refs, 1);
}

}  // namespace
