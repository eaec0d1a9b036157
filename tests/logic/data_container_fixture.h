// The data container and its result cache (the rig) in an application-data folder of the test's
// own, with a recording logic process and the clocks held by the test.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/scoped_app_data.h"
#include "platform/clock.h"
#include "support/data_container_rig.h"
#include "support/query_records.h"

constexpr int64_t kContainerNow = 1767225600;
constexpr char16_t kChannel[] = u"scanner";

class DataContainerTest : public testing::Test {
 protected:
  void SetUp() override {
    rig_.site.Add(IID_IZQBWLogicProcess, &logic_);
    ASSERT_EQ(rig_.Start(), S_OK);
    samplePath_ = data_ + "sample.exe";
    std::ofstream(samplePath_, std::ios::binary) << kSampleBytes;
  }

  void TearDown() override { rig_.Stop(); }

  // A record of the sample file as a cloud answer left it.
  NetDetectData& Answer(uint32_t queryType, uint32_t status, uint32_t signId, uint8_t md5Fill = 0x5A) {
    NetDetectData& record = batch_.Add(KeyOf(md5Fill), Utf8ToWide(samplePath_), queryType);
    record.result->status = status;
    record.result->signId = signId;
    record.result->resultCode = kAnswered;
    record.result->fileTypeCode = 9;
    record.result->pos2 = 3;
    record.result->value1 = 0x11111111;
    record.result->value2 = 0x22222222;
    record.result->appType = 5;
    return record;
  }

  HRESULT AddAll(uint8_t fullStageFollows = 0, IZQfileCreator* creator = nullptr) {
    return container_->AddQueryResults(const_cast<NetDetectData**>(batch_.List()), batch_.count(), fullStageFollows,
                                       kChannel, creator);
  }

  // A reader of the logic databases of its own, as another process has one.
  void OpenReader(ZQBWLogicDataMgt& reader) {
    ASSERT_EQ(reader.SetParams(604800, 259200, config_.fileUploadDbFile.c_str(), config_.baseDbFile.c_str()), S_OK);
  }

  static constexpr char kSampleBytes[] = "MZ sample bytes of the file under test";
  static constexpr HRESULT kAnswered = 0x200D0000;

  ZScopedAppData appData_;
  ZManualClock clock_{1000000, kContainerNow};
  std::string data_ = appData_.folder() + "/data/";
  DataContainerRig rig_{data_};
  std::string samplePath_;
  FakeConfig& config_ = rig_.config;
  CountedMock<MockZQBWSignLibrary>& signLibrary_ = rig_.signLibrary;
  CountedMock<MockZQBWLogicProcess> logic_{{IID_IZQBWLogicProcess}};
  FakeComponentSite& site_ = rig_.site;
  ZRefPtr<IZQBWDataContainer>& container_ = rig_.container;
  ZRefPtr<IZQBWResultCache>& cache_ = rig_.cache;
  QueryBatch batch_;
};
