// The row tables of the internal factories: the one place that names the creatable components and
// helper objects of every area. They are installed while the module loads, before any host can
// call in.
#include <initializer_list>

#include "cloud/cloud_net.h"
#include "com/com_object.h"
#include "com/object_factory.h"
#include "common/global_callback.h"
#include "common/zqfile_creator.h"
#include "config/remote_ctrl_impl.h"
#include "config/zqbwdt_cfg.h"
#include "fileinfo/file_type_detector.h"
#include "fileinfo/get_file_detected_info.h"
#include "logic/data_container_impl.h"
#include "services/net_cost_getter.h"
#include "signs/result_cache_impl.h"
#include "signs/sign_library.h"
#include "zqbw/izqbw_global_callback.h"

namespace {

// Components by interface id, tested in this order; a component gets its row once it is built,
// at its place in the order: text-log upload, info collector, cloud net, sign library,
// configuration, data container, result cache, sign-file manager, logic uploader, logic process,
// ZQS local detect, packed-log upload, extern-query sender, remote control, cloud state, name
// service, global callback, network-cost getter.
constexpr std::initializer_list<FactoryRow> kComponents = {
    // {IID_X, &CreateX}, where CreateX may be CreateAndQuery<X> or CreateSingletonAndQuery<X>
    {IID_IZQBWCloudNet, &CreateAndQuery<ZQBWCloudNetImpl>},
    {IID_IZQBWSignLibrary, &CreateSignLibrary},
    {IID_IZQbwdtCfg, &CreateZQbwdtCfg},
    {IID_IZQBWDataContainer, &CreateAndQuery<ZQBWDataContainerImpl>},
    {IID_IZQBWResultCache, &CreateAndQuery<ZQBWResultCacheImpl>},
    {IID_IZQBWRemoteCtrl, &CreateZQBWRemoteCtrlImpl},
    {IID_IZQBWRemoteCtrlAlt, &CreateZQBWRemoteCtrlImpl},
    {IID_IZQBWGlobalCallback, &CreateGlobalCallback},
    {IID_IZQBWNetCostGetter, &CreateNetCostGetter},
};

// Helper objects by class id (which is also the interface asked of the new object), in the order:
// file-type recogniser, file-object factory, file-info computation, fsg merger, ZQS database
// builder, local black/white engine, cloud net.
constexpr std::initializer_list<FactoryRow> kHelperObjects = {
    {CLSID_ZQFileTypeDetector, &CreateFileTypeDetector},
    {IID_IZQfileCreator, &CreateAndQuery<ZQfileCreator>},
    {IID_IZQGetFileDetectedInfo, &CreateGetFileDetectedInfo},
    {CLSID_ZQLocalBWDetectorImpl, &CreateLocalBWDetector},
    {CLSID_ZQBWCloudNetImpl, &CreateAndQuery<ZQBWCloudNetImpl>},
};

constexpr FactoryTables kTables{{kComponents.begin(), kComponents.size()},
                                {kHelperObjects.begin(), kHelperObjects.size()}};

__attribute__((constructor)) void InstallModuleFactoryTables() { InstallFactoryTables(&kTables); }

}  // namespace
