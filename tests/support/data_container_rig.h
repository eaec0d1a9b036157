// The data container and the result cache as the engine pairs them, over the real global-callback
// registry and the real logic databases below a data folder, with a recording sign library and a
// fake configuration whose sample folder is the engine's. Add more members to site before Start.
#pragma once

#include <filesystem>
#include <string>

#include "common/global_callback.h"
#include "logic/data_container_impl.h"
#include "platform/hresult.h"
#include "platform/paths.h"
#include "signs/result_cache_impl.h"
#include "storage/sample_copy.h"
#include "support/component_mocks.h"
#include "support/fake_component_site.h"
#include "support/fake_config.h"
#include "zqbw/izqbw_global_callback.h"

struct DataContainerRig {
  // dataFolder ends in '/'.
  explicit DataContainerRig(const std::string& dataFolder) {
    std::filesystem::create_directories(dataFolder);
    std::filesystem::create_directories(WideToUtf8(SampleFolder()));
    config.UseDataFolder(Utf8ToWide(dataFolder));
    config.tempDir = SampleFolder() + u"/";
    CreateGlobalCallback(IID_IZQBWGlobalCallback, callbacks.put_void());
    CreateAndQuery<ZQBWDataContainerImpl>(IID_IZQBWDataContainer, container.put_void());
    CreateAndQuery<ZQBWResultCacheImpl>(IID_IZQBWResultCache, cache.put_void());
    site.Add(IID_IZQbwdtCfg, &config);
    site.Add(IID_IZQBWSignLibrary, &signLibrary);
    site.Add(IID_IZQBWGlobalCallbackSet, callbacks.get());
    site.Add(IID_IZQBWDataContainer, container.get());
    site.Add(IID_IZQBWResultCache, cache.get());
  }

  // The factory's order: the container before the result cache.
  HRESULT Start() {
    const HRESULT hr = container->Init(&site);
    return FAILED(hr) ? hr : cache->Init(&site);
  }
  void Stop() {
    cache->UnInit();
    container->UnInit();
  }

  FakeConfig config;
  CountedMock<MockZQBWSignLibrary> signLibrary{{IID_IZQBWSignLibrary}};
  ZRefPtr<IUnknown> callbacks;
  FakeComponentSite site;
  ZRefPtr<IZQBWDataContainer> container;
  ZRefPtr<IZQBWResultCache> cache;
};
