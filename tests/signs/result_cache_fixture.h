// The result cache over a fake configuration and data container in a data folder of the test's
// own, with the clocks held by the test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/clock.h"
#include "platform/hresult.h"
#include "platform/paths.h"
#include "platform/ref_ptr.h"
#include "signs/result_cache_impl.h"
#include "support/fake_component_site.h"
#include "support/fake_config.h"
#include "support/fake_data_container.h"

// 2026-01-01, a time far from the clocks' wrap.
constexpr int64_t kTestNow = 1767225600;
constexpr uint32_t kTestTick = 1000000;

class ResultCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    folder_ = WideToUtf8(GetCommonAppDataFolder()) + "/" + name + "/";
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_ + "temp");
    config_.UseDataFolder(Utf8ToWide(folder_));
    site_.Add(IID_IZQbwdtCfg, &config_);
    site_.Add(IID_IZQBWDataContainer, &container_);
  }

  // A new, initialised cache object over the test's files.
  ZRefPtr<IZQBWResultCache> NewCache() {
    ZRefPtr<IZQBWResultCache> cache;
    EXPECT_EQ(CreateAndQuery<ZQBWResultCacheImpl>(IID_IZQBWResultCache, cache.put_void()), S_OK);
    EXPECT_EQ(cache->Init(&site_), S_OK);
    return cache;
  }

  std::string File(const char* name) const { return folder_ + name; }

  ZManualClock clock_{kTestTick, kTestNow};
  std::string folder_;
  FakeConfig config_;
  FakeDataContainer container_;
  FakeComponentSite site_;
};

inline const uint8_t* Md5Of(uint8_t first, uint8_t (&storage)[16]) {
  for (int i = 0; i < 16; ++i) storage[i] = static_cast<uint8_t>(first + i);
  return storage;
}
