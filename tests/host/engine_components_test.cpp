// The inner component factory over the module's real components: it brings up
// what is built, serves it through the site and leaves nothing alive after
// ReleaseAll.
#include <gtest/gtest.h>

#include "com/inner_component_factory.h"
#include "com/live_objects.h"
#include "platform/hresult.h"
#include "platform/ref_ptr.h"
#include "support/child_process.h"
#include "zqbw/izqbw_detect_manager.h"
#include "zqbw/izqbwdt_cfg.h"
#include "zqbw/zqbw.h"

namespace {

TEST(EngineComponents, TheRealFactoryStartsAndReleasesEverythingItBuilt) {
  ASSERT_EQ(CanUnloadNow(), S_OK);
  {
    ZInnerComponentFactory factory;
    ASSERT_EQ(factory.Init({0, nullptr}), S_OK);
    ZRefPtr<IZQbwdtCfg> config;
    ASSERT_EQ(factory.GetComponent(IID_IZQbwdtCfg, config.put_void()), S_OK);
    EXPECT_NE(config->GetQueryUrl(), nullptr);
    config.reset();
    EXPECT_EQ(CanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory.ReleaseAll(), S_OK);
    EXPECT_EQ(CanUnloadNow(), S_OK) << ZLiveObjects::Count() << " objects left";
    // Brought up again after a release.
    ASSERT_EQ(factory.Init({0, nullptr}), S_OK);
  }
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

// A host that exits with the engine still up: the exit takes everything down
// without a crash.
ZQBW_CHILD_ROUTINE(ExitWithTheEngineUp) {
  IZQBWDetectManager *manager = nullptr;
  if (FAILED(CreateObjectByClassId(&CLSID_ZQBWDetectManagerImpl,
                                   &IID_IZQBWDetectManager,
                                   reinterpret_cast<void **>(&manager))) ||
      FAILED(manager->Init(nullptr))) {
    return 3;
  }
  SendToParent("up");
  return 0;
}

TEST(EngineComponents, AHostMayExitWithoutItsLastUnInit) {
  ChildProcess child;
  ASSERT_TRUE(child.Start("ExitWithTheEngineUp"));
  EXPECT_TRUE(child.Expect("up", 30000));
  ASSERT_TRUE(child.WaitForExit(30000));
  EXPECT_EQ(child.term_signal(), 0);
  EXPECT_EQ(child.exit_code(), 0);
}

} // namespace
