// The data container over the real result cache, the real global-callback registry and the real
// logic databases in an application-data folder of the test's own, with a recording sign library
// and logic process, a fake configuration and the clocks held by the test.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/global_callback.h"
#include "common/scoped_app_data.h"
#include "logic/data_container_impl.h"
#include "platform/clock.h"
#include "platform/hresult.h"
#include "platform/paths.h"
#include "signs/result_cache_impl.h"
#include "storage/sample_copy.h"
#include "support/component_mocks.h"
#include "support/fake_component_site.h"
#include "support/fake_config.h"
#include "support/query_records.h"
#include "zqbw/izqbw_global_callback.h"

constexpr int64_t kContainerNow = 1767225600;
constexpr char16_t kChannel[] = u"scanner";

class DataContainerTest : public testing::Test {
 protected:
  void SetUp() override {
    data_ = appData_.folder() + "/data/";
    std::filesystem::create_directories(data_);
    std::filesystem::create_directories(WideToUtf8(SampleFolder()));
    config_.UseDataFolder(Utf8ToWide(data_));
    config_.tempDir = SampleFolder() + u"/";
    ASSERT_EQ(CreateGlobalCallback(IID_IZQBWGlobalCallback, callbacks_.put_void()), S_OK);
    site_.Add(IID_IZQbwdtCfg, &config_);
    site_.Add(IID_IZQBWSignLibrary, &signLibrary_);
    site_.Add(IID_IZQBWLogicProcess, &logic_);
    site_.Add(IID_IZQBWGlobalCallbackSet, callbacks_.get());
    ASSERT_EQ(CreateAndQuery<ZQBWDataContainerImpl>(IID_IZQBWDataContainer, container_.put_void()), S_OK);
    ASSERT_EQ(CreateAndQuery<ZQBWResultCacheImpl>(IID_IZQBWResultCache, cache_.put_void()), S_OK);
    site_.Add(IID_IZQBWDataContainer, container_.get());
    site_.Add(IID_IZQBWResultCache, cache_.get());
    // The factory's order: the container before the result cache.
    ASSERT_EQ(container_->Init(&site_), S_OK);
    ASSERT_EQ(cache_->Init(&site_), S_OK);
    samplePath_ = data_ + "sample.exe";
    std::ofstream(samplePath_, std::ios::binary) << kSampleBytes;
  }

  void TearDown() override {
    cache_->UnInit();
    container_->UnInit();
  }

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
  std::string data_;
  std::string samplePath_;
  FakeConfig config_;
  CountedMock<MockZQBWSignLibrary> signLibrary_{{IID_IZQBWSignLibrary}};
  CountedMock<MockZQBWLogicProcess> logic_{{IID_IZQBWLogicProcess}};
  ZRefPtr<IUnknown> callbacks_;
  FakeComponentSite site_;
  ZRefPtr<IZQBWDataContainer> container_;
  ZRefPtr<IZQBWResultCache> cache_;
  QueryBatch batch_;
};
