// The data container and the result cache as the engine runs them: made by the component
// factory's rows, initialised by the component site in its order over the real configuration,
// sign library and callback registry, and released with nothing left alive.
#include <gtest/gtest.h>

#include "com/inner_component_factory.h"
#include "com/live_objects.h"
#include "common/scoped_app_data.h"
#include "platform/hresult.h"
#include "platform/ref_ptr.h"
#include "zqbw/izqbw_data_container.h"
#include "zqbw/izqbw_result_cache.h"
#include "zqbw/net_detect.h"
#include "zqbw/upload_records.h"

namespace {

TEST(EngineComponents, TheSiteBringsUpTheContainerAndTheResultCache) {
  ZScopedAppData appData;
  const int32_t liveBefore = ZLiveObjects::Count();
  {
    ZInnerComponentFactory site;
    ASSERT_EQ(site.Init({0, nullptr}), S_OK);
    ZRefPtr<IZQBWDataContainer> container;
    ZRefPtr<IZQBWResultCache> cache;
    ASSERT_EQ(site.GetComponent(IID_IZQBWDataContainer, container.put_void()), S_OK);
    ASSERT_EQ(site.GetComponent(IID_IZQBWResultCache, cache.put_void()), S_OK);

    EXPECT_EQ(container->SetChannelInfo(u"engine", u"key", 1, 0), S_OK);
    EXPECT_EQ(container->UpdateChannelInfo(false), 1);
    ZQBWChannelMap channels;
    EXPECT_EQ(container->GetChannelMap(&channels), 1);
    EXPECT_EQ(channels.count(u"engine"), 1u);
    EXPECT_EQ(container->FlushDataToDB(), S_OK);

    const uint8_t md5[16] = {1, 2, 3};
    EXPECT_EQ(cache->SetCachedResult(md5, 1767225600, 0, ZQBW_RESULT_KIND_WHITE), S_OK);
    NetDetectResult result{};
    uint8_t found = 0;
    EXPECT_EQ(cache->GetCachedResult(md5, &result, &found), S_OK);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(cache->Flush(), S_OK);

    container.reset();
    cache.reset();
    EXPECT_EQ(site.ReleaseAll(), S_OK);
  }
  EXPECT_EQ(ZLiveObjects::Count(), liveBefore);
}

}  // namespace
