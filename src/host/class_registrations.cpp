// The creatable classes of the module, registered during static initialisation in the fixed order
// below. The order matters only when two rows share a class id (the first row wins); hosts
// enumerate classes by class id.
//
// A class gets its row here once it is built: one ZQBW_REGISTER_CLASS line at its place in this
// order: log upload (packed), log upload (text), cloud-scan facade, asynchronous detector,
// cloud-state query, detect manager, file upload, HTTP client, cloud-info query, filter manager,
// URL-info query, file info, IP-location query, prevent query, remote control, name service,
// network-cost getter.
#include "host/class_registration.h"

#include "cloud/detect_manager.h"
#include "services/net_cost_getter.h"
#include "zqbw/izqbw_detect_manager.h"
#include "zqbw/izqbw_file_info.h"
#include "zqbw/izqbw_http_client.h"
#include "zqbw/izqbw_remote_ctrl.h"

ZQBW_REGISTER_CLASS(CLSID_ZQBWDetectManagerImpl, "ZQBW.ZQBWDetectManagerImpl.1", CreateDetectManager);
ZQBW_REGISTER_CLASS(CLSID_ZQBWHttpClientImpl, "ZQBW.ZQBWHttpClientImpl.1", CreateZQBWHttpClientImpl);
ZQBW_REGISTER_CLASS(CLSID_ZQBWFileInfoImpl, "ZQBW.ZQBWFileInfoImpl.1", CreateZQBWFileInfo);
ZQBW_REGISTER_CLASS(CLSID_ZQBWRemoteCtrlImpl, "ZQBW.ZQBWRemoteCtrlImpl.1{69E5CF9D-3DFE-4f8f-B75C-11293B44214B}",
                    CreateZQBWRemoteCtrlImpl);
ZQBW_REGISTER_CLASS(CLSID_ZQBWNetCostGetterImpl, "ZQBW.ZQBWNetCostGetterImpl.1_{9E90E6F1-89DB-4203-BA32-9CF6884DE391}",
                    CreateNetCostGetter);
