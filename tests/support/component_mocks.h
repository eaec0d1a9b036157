// GoogleMock stand-ins for the engine's component interfaces, one per interface, for tests that
// drive a component against its peers. CountedMock gives any of them a real reference count and
// the interface ids it answers.
#pragma once

#include <gmock/gmock.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "com/com_object.h"
#include "zqbw/izns_queryer.h"
#include "zqbw/izqbw_cloud_net.h"
#include "zqbw/izqbw_cloud_state_query.h"
#include "zqbw/izqbw_component_site.h"
#include "zqbw/izqbw_data_container.h"
#include "zqbw/izqbw_extern_query.h"
#include "zqbw/izqbw_fsg_manager.h"
#include "zqbw/izqbw_info_collector.h"
#include "zqbw/izqbw_local_engine.h"
#include "zqbw/izqbw_log_upload.h"
#include "zqbw/izqbw_log_upload_ex.h"
#include "zqbw/izqbw_logic_process.h"
#include "zqbw/izqbw_logic_uploader.h"
#include "zqbw/izqbw_remote_ctrl.h"
#include "zqbw/izqbw_result_cache.h"
#include "zqbw/izqbw_sign_library.h"
#include "zqbw/izqbwdt_cfg.h"
#include "zqbw/izqs_local_detect.h"
#include "zqbw/izqs_sign_file_manager.h"

// Without an action, gmock returns the zero value of the return type: null for the URL and file
// getters, 0 for intervals and limits, and FALSE for the checks. A test has to set up the values
// its component depends on, since null and 0 may lead it down another path than real settings
// would.
class MockZQbwdtCfg : public IZQbwdtCfg {
 public:
  MOCK_METHOD(HRESULT, Init, (const WCHAR*), (override));
  MOCK_METHOD(HRESULT, UnInit, (), (override));
  MOCK_METHOD(HRESULT, Reserved, (), (override));
  // The mock returns the pointer it was given without copying the text. A string literal works as
  // a return value, but c_str() of a temporary would dangle by the time the component reads it.
  MOCK_METHOD(const WCHAR*, GetZqsQueryUrl, (), (override));
  MOCK_METHOD(const WCHAR*, GetQueryUrl, (), (override));
  // The list belongs to the test as well and has to outlive the component's use of it.
  MOCK_METHOD(const BackupUrlInfo*, GetQueryUrlList, (), (override));
  MOCK_METHOD(const WCHAR*, GetUploadFileUrl, (), (override));
  MOCK_METHOD(const BackupUrlInfo*, GetUploadFileUrlList, (), (override));
  MOCK_METHOD(const WCHAR*, GetUploadSignUrl, (), (override));
  MOCK_METHOD(uint32_t, GetMaxZip, (), (override));
  MOCK_METHOD(uint32_t, GetGrayValidTime, (), (override));
  MOCK_METHOD(uint32_t, GetSafeValidTime, (), (override));
  MOCK_METHOD(uint32_t, GetUpSignLogInterval, (), (override));
  MOCK_METHOD(uint32_t, GetUpBlackLogInterval, (), (override));
  MOCK_METHOD(uint32_t, GetFalseSignInterval, (), (override));
  MOCK_METHOD(uint32_t, GetMinDoFalse, (), (override));
  MOCK_METHOD(uint32_t, GetZqsGrayValidTime, (), (override));
  MOCK_METHOD(uint32_t, GetCheckFsgInterval, (), (override));
  MOCK_METHOD(uint32_t, GetUpMd5ValidTime, (), (override));
  MOCK_METHOD(uint32_t, GetUpFileValidTime, (), (override));
  MOCK_METHOD(uint32_t, GetTmpWSignValidTime, (), (override));
  MOCK_METHOD(uint32_t, GetBlackSignValidTime, (), (override));
  MOCK_METHOD(uint32_t, GetMaxTmpDir, (), (override));
  MOCK_METHOD(uint32_t, GetOnceQuery, (), (override));
  MOCK_METHOD(uint32_t, GetMFFT, (), (override));
  MOCK_METHOD(uint32_t, GetLimitFileSize, (), (override));
  MOCK_METHOD(uint32_t, GetBigFileSpeed, (), (override));
  MOCK_METHOD(uint32_t, GetSmallFileSpeed, (), (override));
  MOCK_METHOD(uint32_t, GetMaxUploadSize, (), (override));
  MOCK_METHOD(const WCHAR*, GetWhiteFsgUrl, (), (override));
  MOCK_METHOD(const WCHAR*, GetWnFsgFile, (), (override));
  MOCK_METHOD(const WCHAR*, GetWbFsgFile, (), (override));
  MOCK_METHOD(const WCHAR*, GetWdFsgFile, (), (override));
  MOCK_METHOD(const WCHAR*, GetWdSsgFile, (), (override));
  MOCK_METHOD(const WCHAR*, GetZqsgCacheFile, (), (override));
  MOCK_METHOD(const WCHAR*, GetTempDir, (), (override));
  MOCK_METHOD(const WCHAR*, GetFSignDir, (), (override));
  MOCK_METHOD(const WCHAR*, GetGwMd5CacheFile, (), (override));
  MOCK_METHOD(const WCHAR*, GetWNameCacheFile, (), (override));
  MOCK_METHOD(const WCHAR*, GetFalseConfigUrl, (), (override));
  MOCK_METHOD(const WCHAR*, GetProxyFfsgUrl, (), (override));
  // These checks answer FALSE until told otherwise, so a test of the permitted path must make them
  // return TRUE.
  MOCK_METHOD(BOOL, CheckCanQuery, (const WCHAR*), (override));
  MOCK_METHOD(BOOL, CheckUseNameCache, (const WCHAR*), (override));
  MOCK_METHOD(BOOL, CheckLimitUpload, (const WCHAR*), (override));
  MOCK_METHOD(BOOL, IsUpSignLogEnabled, (), (override));
  MOCK_METHOD(BOOL, IsUpBlackLogEnabled, (), (override));
  // Nothing changes in the mock when this is called. A test in which the getters answer
  // differently after an update has to switch their actions from an action placed here.
  MOCK_METHOD(void, UpdateConfigByServer, (), (override));
  MOCK_METHOD(void, ReviseIFRNetStatus, (), (override));
  MOCK_METHOD(void, ResetIFRNetStatusTime, (), (override));
  MOCK_METHOD(int, GetIFRNetStatus, (), (override));
  MOCK_METHOD(const WCHAR*, GetDynamicCacheFile, (), (override));
  // The value is not kept, so GetFalseSignInterval does not return it unless a test connects the
  // two.
  MOCK_METHOD(void, SetFalseSignInterval, (uint32_t), (override));
  MOCK_METHOD(BOOL, CheckNoFsgScan, (), (override));
  MOCK_METHOD(const WCHAR*, GetInfoCtrlUrl, (), (override));
  MOCK_METHOD(const WCHAR*, GetInfoCtrl2Url, (), (override));
  MOCK_METHOD(uint32_t, GetProductId, (), (override));
  MOCK_METHOD(const WCHAR*, GetInfocUrl, (), (override));
  MOCK_METHOD(const char*, GetMachineIdString, (), (override));
  // The pointer carries no length, so an action has to return a block at least as long as what the
  // component reads from it.
  MOCK_METHOD(const uint8_t*, GetMachineIdBytes, (), (override));
  MOCK_METHOD(uint32_t, GetLocalScanCtl, (), (override));
  MOCK_METHOD(uint32_t, GetMinAddFileInfo, (), (override));
  // Given a plain pointer as the expected argument, gmock compares addresses and not characters. A
  // test that gives different answers for different names needs a matcher that compares the text.
  MOCK_METHOD(uint32_t, GetScanCtl, (const WCHAR*), (override));
  MOCK_METHOD(uint32_t, GetMaxUploadCount, (uint32_t), (override));
  MOCK_METHOD(BOOL, CheckEmergQuery, (const WCHAR*, const WCHAR*), (override));
  MOCK_METHOD(uint32_t, GetQueryUpFileValidTime, (), (override));
  MOCK_METHOD(const WCHAR*, GetPostInfoCtrlUrl, (), (override));
  MOCK_METHOD(const WCHAR*, GetPostInfocUrl, (), (override));
  MOCK_METHOD(const WCHAR*, GetAppTypeCacheFile, (), (override));
  MOCK_METHOD(const WCHAR*, GetIpQueryUrl, (), (override));
  MOCK_METHOD(const WCHAR*, GetPreventUrl, (), (override));
  // Both results come back through pointers. The default returns FALSE and writes neither, so an
  // action has to fill them as well as return TRUE.
  MOCK_METHOD(BOOL, GetWhiteZqgInfo, (std::u16string*, int*), (override));
  MOCK_METHOD(uint32_t, GetRunLogicThreadInterval, (), (override));
  MOCK_METHOD(uint32_t, GetCtrlUpdateInterval, (), (override));
  MOCK_METHOD(const WCHAR*, GetRemoteCtrlUrl, (), (override));
  MOCK_METHOD(uint32_t, GetAppTypeUpdateInterval, (), (override));
  MOCK_METHOD(const WCHAR*, GetAppTypeUrl, (), (override));
  MOCK_METHOD(const WCHAR*, GetAppTypeCfgFile, (), (override));
  MOCK_METHOD(uint32_t, GetMergeZqgInterval, (), (override));
  MOCK_METHOD(const WCHAR*, GetInfocCtrlUrl, (), (override));
  MOCK_METHOD(BOOL, CheckCanZqsQuery, (int), (override));
  MOCK_METHOD(const WCHAR*, GetZnsQueryUrl, (), (override));
  MOCK_METHOD(const BackupUrlInfo*, GetZnsQueryUrlList, (), (override));
  MOCK_METHOD(BOOL, IsZnsEnabled, (), (override));
  MOCK_METHOD(uint32_t, GetMaxCalcMd5, (), (override));
  MOCK_METHOD(uint32_t, GetMaxCalcPeMd5, (), (override));
  MOCK_METHOD(uint32_t, GetCloseCloudFlag, (), (override));
  MOCK_METHOD(const WCHAR*, GetFileUploadDbFile, (), (override));
  MOCK_METHOD(const WCHAR*, GetBaseDbFile, (), (override));
};

class MockZQBWRemoteCtrl : public IZQBWRemoteCtrl {
 public:
  MOCK_METHOD(HRESULT, Init, (), (override));
  MOCK_METHOD(HRESULT, UnInit, (), (override));
  // An HRESULT method without an action returns 0, which is S_OK, and leaves its output alone. The
  // caller then sees success together with whatever its variable held before, so a test should set
  // the output, for instance with SetArgPointee<1>.
  MOCK_METHOD(HRESULT, GetCtrlVersion, (int, int*), (override));
  MOCK_METHOD(HRESULT, GetCtrlVersionEx, (int, int*, int*), (override));
};

class MockZQBWLogUpload : public IZQBWLogUpload {
 public:
  MOCK_METHOD(HRESULT, Init, (int), (override));
  MOCK_METHOD(HRESULT, UnInit, (int), (override));
  // The text belongs to the caller. A test that looks at it after the call has to copy it in an
  // action and not store the pointer.
  MOCK_METHOD(HRESULT, SendLog, (int, const char*), (override));
  // The answer lies in the int and not in the return value, so S_OK alone does not mean that the
  // type is enabled.
  MOCK_METHOD(HRESULT, IsLogTypeEnabled, (int, int*), (override));
  MOCK_METHOD(HRESULT, SendLogEx, (int, const char*), (override));
};

class MockZQBWLogUploadEx : public IZQBWLogUploadEx {
 public:
  MOCK_METHOD(HRESULT, Init, (int), (override));
  MOCK_METHOD(HRESULT, UnInit, (int), (override));
  MOCK_METHOD(HRESULT, PostLog, (uint16_t, uint16_t, uint32_t, const uint8_t*), (override));
  // The log type is a uint16_t here and an int in IZQBWLogUpload, so the two mocks are not
  // interchangeable.
  MOCK_METHOD(HRESULT, IsLogTypeEnabled, (uint16_t, int*), (override));
};

class MockZQBWInfoCollector : public IZQBWInfoCollector {
 public:
  // The mocked Init neither stores the site nor asks it for components. A test that needs the
  // collector's peers has to drive them itself.
  MOCK_METHOD(HRESULT, Init, (IZQBWComponentSite*), (override));
  MOCK_METHOD(HRESULT, UnInit, (), (override));
  // Records arrive by pointer, so a matcher has to look through it, for instance with Pointee and
  // Field. Comparing the pointers themselves would test the address of the caller's record.
  MOCK_METHOD(HRESULT, RecordQueryData, (const QueryStatRecord*), (override));
  MOCK_METHOD(HRESULT, RecordNotifyUpload, (const UploadNotifyRecord*), (override));
  MOCK_METHOD(HRESULT, RecordExcuteUpload, (const UploadExecRecord*), (override));
  MOCK_METHOD(HRESULT, ReportSignFileState, (int), (override));
  MOCK_METHOD(HRESULT, ReportDailyInfo, (int, uint32_t, uint32_t, uint32_t), (override));
  MOCK_METHOD(HRESULT, RecordFileName, (const WCHAR*, const WCHAR*, const uint8_t*), (override));
  MOCK_METHOD(HRESULT, RecordQueryResult, (const QueryResultRecord*), (override));
};

class MockZQBWExternQuery : public IZQBWExternQuery {
 public:
  MOCK_METHOD(HRESULT, Init, (IZQBWComponentSite*), (override));
  MOCK_METHOD(HRESULT, UnInit, (), (override));
  // Arguments 0, 1 and 3 have the same type, so the compiler does not notice when an expectation
  // swaps them.
  MOCK_METHOD(HRESULT, SendQueryLog, (const uint8_t*, const uint8_t*, uint16_t, const uint8_t*, uint16_t), (override));
  MOCK_METHOD(HRESULT, SendFileSignLog, (const uint8_t*), (override));
};

class MockZQBWDataContainer : public IZQBWDataContainer {
 public:
  MOCK_METHOD(HRESULT, Init, (IZQBWComponentSite*), (override));
  MOCK_METHOD(HRESULT, UnInit, (), (override));
  MOCK_METHOD(HRESULT, Stop, (), (override));
  MOCK_METHOD(HRESULT, Reserved, (), (override));
  MOCK_METHOD(HRESULT, SetChannelInfo, (const WCHAR*, const WCHAR*, uint8_t, uint8_t), (override));
  // Its record type is declared only where the channel table lives; no test asks for it.
  HRESULT GetChannelMap(ZQBWChannelMap*) override { return 0; }
  MOCK_METHOD(HRESULT, UpdateChannelInfo, (bool), (override));
  MOCK_METHOD(HRESULT, AddLocalResult, (LocalDetectRequest*), (override));
  MOCK_METHOD(HRESULT, AddQueryResults, (NetDetectData**, uint32_t, uint8_t, const WCHAR*, IZQfileCreator*),
              (override));
  MOCK_METHOD(HRESULT, AddZQSResult, (const uint8_t*, const ZQSResult*), (override));
  MOCK_METHOD(HRESULT, AddBlackSignId, (uint32_t), (override));
  MOCK_METHOD(HRESULT, UpdateBasicData, (int64_t*, uint32_t*), (override));
  // By default this reports success and leaves the output pointer untouched. A test that reaches
  // this call should either supply an object or return a failure, as must be done for the two
  // reader calls below.
  MOCK_METHOD(HRESULT, CreateUploadSource, (bool, IZQBWUploadSource**), (override));
  MOCK_METHOD(HRESULT, CreateWhiteSignReader, (IZQBWSignDbReader**), (override));
  MOCK_METHOD(HRESULT, CreateZQSWhiteSignReader, (IZQBWSignDbReader**), (override));
  // An action has to write into the caller's vector. By default the vector keeps its content,
  // which looks like success with no ids if it started empty.
  MOCK_METHOD(HRESULT, GetSignIds, (bool, std::vector<uint32_t>*), (override));
  MOCK_METHOD(HRESULT, GetSignUploadTimes, (int64_t*, int64_t*), (override));
  MOCK_METHOD(HRESULT, ClearSignIds, (bool), (override));
  // The mock allocates nothing, and FreeBuffer below releases nothing. Memory that an action
  // places in the buffer stays with the test, which can expect a FreeBuffer call to check that the
  // component gives it back.
  MOCK_METHOD(HRESULT, GetPendingWhiteSigns, (PendingWhiteSignBuffer*), (override));
  MOCK_METHOD(HRESULT, FreeBuffer, (PendingWhiteSignBuffer*), (override));
  MOCK_METHOD(HRESULT, GetBasicData, (int64_t*, int64_t*, uint32_t*), (override));
  MOCK_METHOD(HRESULT, FlushDataToDB, (), (override));
  MOCK_METHOD(HRESULT, GetFalseSignInfo, (uint32_t*, uint32_t*), (override));
  MOCK_METHOD(HRESULT, SetFalseSignInfo, (uint32_t, uint32_t), (override));
  MOCK_METHOD(HRESULT, GetTodayUploaded, (int64_t*), (override));
  MOCK_METHOD(HRESULT, AddUploaded, (int64_t), (override));
  MOCK_METHOD(HRESULT, CleanUp, (), (override));
  MOCK_METHOD(HRESULT, GetZqgVersion, (uint32_t*), (override));
  // The getter and setter pairs of this mock share no state: a version set here is not what
  // GetZqgVersion returns, unless an action stores it.
  MOCK_METHOD(HRESULT, SetZqgVersion, (uint32_t), (override));
  MOCK_METHOD(HRESULT, GetAtVersion, (uint32_t*), (override));
  MOCK_METHOD(HRESULT, SetAtVersion, (uint32_t), (override));
};

class MockZQBWResultCache : public IZQBWResultCache {
 public:
  MOCK_METHOD(HRESULT, Init, (IZQBWComponentSite*), (override));
  MOCK_METHOD(HRESULT, UnInit, (), (override));
  // The default returns 0 and fills neither output, so a test has to set up a hit or a miss
  // explicitly.
  MOCK_METHOD(HRESULT, GetCachedResult, (const uint8_t*, NetDetectResult*, uint8_t*), (override));
  MOCK_METHOD(HRESULT, GetZQSLevelByCache, (const uint8_t*, uint32_t*, uint8_t*), (override));
  // The reserved methods are virtual members of the interface like the others. As mocks they let a
  // test expect that they are not called.
  MOCK_METHOD(HRESULT, Reserved7, (void*, void*), (override));
  MOCK_METHOD(HRESULT, Reserved8, (void*, void*, void*, void*), (override));
  MOCK_METHOD(HRESULT, Reserved9, (void*, void*, void*, void*, void*), (override));
  MOCK_METHOD(HRESULT, Reserved10, (void*), (override));
  MOCK_METHOD(HRESULT, SetCachedResult, (const uint8_t*, int64_t, uint32_t, uint32_t), (override));
  MOCK_METHOD(HRESULT, SetZQSLevel, (const uint8_t*, uint32_t, int64_t), (override));
  MOCK_METHOD(HRESULT, Flush, (), (override));
  MOCK_METHOD(HRESULT, SetAppType, (uint32_t, uint32_t, int64_t), (override));
  MOCK_METHOD(HRESULT, GetAppType, (uint32_t, uint32_t*), (override));
  // The signature equals that of GetAppType, so a mix-up of the two compiles and shows only in
  // which expectation is met.
  MOCK_METHOD(HRESULT, UpdateAppType, (uint32_t, uint32_t*), (override));
  MOCK_METHOD(HRESULT, Stop, (), (override));
};

class MockZQBWfsgManager : public IZQBWfsgManager {
 public:
  MOCK_METHOD(HRESULT, Init, (IZQBWComponentSite*), (override));
  MOCK_METHOD(HRESULT, UnInit, (), (override));
  MOCK_METHOD(HRESULT, Stop, (), (override));
  // The mock takes no reference on the sink and sends it nothing. A test that plays the notifying
  // side has to save the argument and keep the object alive.
  MOCK_METHOD(HRESULT, SetFalseNotifySink, (IUnknown*), (override));
  MOCK_METHOD(HRESULT, CheckFSGChanged, (int32_t*), (override));
  // There is no output, so the answer is the HRESULT itself. The default of 0 is an answer too,
  // and a test that depends on it should state it. The same holds for IsDoFalsePending.
  MOCK_METHOD(HRESULT, IsFSGLoaded, (), (override));
  MOCK_METHOD(HRESULT, FetchWhiteFSG, (), (override));
  MOCK_METHOD(HRESULT, DoFalseWork, (), (override));
  MOCK_METHOD(HRESULT, NotifyDoFalseFSG, (), (override));
  MOCK_METHOD(HRESULT, IsDoFalsePending, (), (override));
  // The mock returns at once, whatever timeout is passed, so no time goes by for the component.
  MOCK_METHOD(HRESULT, WaitDoFalseFSG, (uint32_t), (override));
  MOCK_METHOD(HRESULT, GetSignFileCount, (uint32_t*, const WCHAR*), (override));
  MOCK_METHOD(HRESULT, CheckIncrementWhiteZQG, (std::u16string*, uint32_t*), (override));
  // The string comes by pointer, so an expectation on its content needs Pointee. The pointer that
  // CheckIncrementWhiteZQG filled may be a different one.
  MOCK_METHOD(HRESULT, DownLoadAndMergeIncrementWhiteZQG, (const std::u16string*, uint32_t), (override));
};

class MockZQBWLogicUploader : public IZQBWLogicUploader {
 public:
  MOCK_METHOD(HRESULT, Init, (IZQBWComponentSite*), (override));
  MOCK_METHOD(HRESULT, UnInit, (), (override));
  MOCK_METHOD(HRESULT, Reserved, (), (override));
  MOCK_METHOD(HRESULT, Stop, (), (override));
  // The int32_t keeps the caller's value by default, so a component that reads it after the call
  // depends on how it set it beforehand.
  MOCK_METHOD(HRESULT, DoUploadFiles, (int32_t*), (override));
  MOCK_METHOD(HRESULT, DoUploadMd5, (int32_t*), (override));
  MOCK_METHOD(HRESULT, DoUploadSignID, (), (override));
  MOCK_METHOD(HRESULT, SetCanUpload, (uint32_t), (override));
};

class MockZQBWLogicProcess : public IZQBWLogicProcess {
 public:
  MOCK_METHOD(HRESULT, Init, (IZQBWComponentSite*), (override));
  MOCK_METHOD(HRESULT, UnInit, (uint32_t), (override));
  MOCK_METHOD(HRESULT, Stop, (), (override));
  MOCK_METHOD(HRESULT, ForceWork, (), (override));
  MOCK_METHOD(HRESULT, DoFalseWorkAndWait, (uint32_t), (override));
  // The plugin is neither kept nor referenced. It runs only if a test saves the pointer and calls
  // it.
  MOCK_METHOD(HRESULT, AddPlugin, (IZQBWLogicPlugin*, const WCHAR*, uint32_t), (override));
  // No worker thread stands behind the mock, so DoWork and ForceWork do nothing beyond being
  // recorded as calls.
  MOCK_METHOD(void, DoWork, (), (override));
};

class MockZQSSignFileManager : public IZQSSignFileManager {
 public:
  MOCK_METHOD(HRESULT, Init, (IZQBWComponentSite*), (override));
  MOCK_METHOD(HRESULT, UnInit, (), (override));
  MOCK_METHOD(HRESULT, ReloadSignFile, (const WCHAR*, int32_t), (override));
  MOCK_METHOD(HRESULT, AddDetectResult, (const uint8_t*, uint32_t, uint32_t), (override));
};

class MockZQSLocalDetect : public IZQSLocalDetect {
 public:
  // The two results are written through arguments 1 and 2. An action has to set both if the
  // component reads both.
  MOCK_METHOD(HRESULT, LocalDetect, (const uint8_t*, uint32_t*, uint32_t*), (override));
};

class MockZQBWCloudStateQuery : public IZQBWCloudStateQuery {
 public:
  MOCK_METHOD(HRESULT, Init, (), (override));
  MOCK_METHOD(HRESULT, UnInit, (), (override));
  MOCK_METHOD(HRESULT, QueryCloudState, (int*), (override));
  MOCK_METHOD(HRESULT, SetNetProxyInfo, (BOOL, const WCHAR*, int, const WCHAR*, const WCHAR*), (override));
  MOCK_METHOD(HRESULT, QueryCloudStateEx, (int*), (override));
  // The state is not stored, so QueryCloudState and QueryCloudStateEx do not report it. Those two
  // are also independent of each other and need separate actions.
  MOCK_METHOD(HRESULT, SetState, (int), (override));
};

class MockZNSQueryer : public IZNSQueryer {
 public:
  MOCK_METHOD(HRESULT, Reset, (), (override));
  MOCK_METHOD(HRESULT, UnInit, (), (override));
  // An action has to copy a whole terminated string into the WCHAR buffer, because SetArgPointee
  // would write a single character. By default the buffer keeps what the caller put there.
  MOCK_METHOD(HRESULT, QueryIP, (uint16_t, WCHAR*, uint32_t, BOOL), (override));
  MOCK_METHOD(HRESULT, Pause, (), (override));
  MOCK_METHOD(HRESULT, Resume, (), (override));
};

class MockZQBWSignLibrary : public IZQBWSignLibrary {
 public:
  MOCK_METHOD(HRESULT, Init, (IZQBWComponentSite*), (override));
  MOCK_METHOD(HRESULT, UnInit, (), (override));
  MOCK_METHOD(HRESULT, AppendSignFile, (const SignFileInfo*, bool), (override));
  MOCK_METHOD(HRESULT, RemoveSignFile, (uint32_t, const WCHAR*), (override));
  MOCK_METHOD(HRESULT, ClearOtherSignFiles, (), (override));
  MOCK_METHOD(HRESULT, SetPriorityFile, (uint32_t, const WCHAR*), (override));
  MOCK_METHOD(HRESULT, AddLocalResult, (uint32_t, const LocalResultRecord*, const char*), (override));
  // gmock sees just the address of the first element. To check the elements, an action has to read
  // or copy them while the call is running.
  MOCK_METHOD(HRESULT, ResetLocalWhiteSigns, (const LocalWhiteSignElement*, uint32_t), (override));
  MOCK_METHOD(HRESULT, QueryMemoryCache, (uint32_t*), (override));
};

class MockZQBWLocalEngine : public IZQBWLocalEngine {
 public:
  // The request is not const, so an action can write results into it. A name block handed out that
  // way stays with the test, since the mocked FreeBuffer frees nothing.
  MOCK_METHOD(HRESULT, Detect, (LocalDetectRequest*), (override));
  MOCK_METHOD(HRESULT, FreeBuffer, (VirusNameBlock*), (override));
};

class MockZQBWCloudNet : public IZQBWCloudNet {
 public:
  MOCK_METHOD(HRESULT, Init, (const CloudNetInitParam*), (override));
  MOCK_METHOD(HRESULT, UnInit, (uint32_t), (override));
  // The callback is not invoked by the mock. A component that waits for its completion goes on
  // waiting unless an action calls it.
  MOCK_METHOD(HRESULT, Detect, (NetDetectData**, uint32_t, INetDetectCallback*, uint32_t), (override));
  // The list of argument types needs its own parentheses, since the macro would otherwise take
  // each comma as the start of a new macro argument.
  MOCK_METHOD(HRESULT, UploadFiles,
              (NetDetectData**, uint32_t, INetDetectCallback*, uint32_t, uint32_t, uint32_t, IZQfileCreator*,
               uint32_t*),
              (override));
  MOCK_METHOD(HRESULT, UploadBuffer, (const void*, uint32_t, uint32_t), (override));
  MOCK_METHOD(HRESULT, Stop, (uint32_t), (override));
  MOCK_METHOD(HRESULT, Resume, (uint32_t), (override));
  MOCK_METHOD(HRESULT, FreeBuffer, (void*), (override));
};

// A mock with a real reference count (one reference for its creator) that answers IUnknown and the
// given ids with itself and other ids with the objects handed to Answer. Release calls onRelease,
// so a test can record when the object under test lets go.
template <typename Mock>
class CountedMock : public testing::NiceMock<Mock> {
 public:
  // The ids must name interfaces that Mock really implements, because nothing here checks them.
  // NiceMock keeps calls without an expectation from printing warnings.
  explicit CountedMock(std::vector<GUID> ids) : ids_(std::move(ids)) {}

  // The pointer is stored without a reference, so the other object has to live as long as this
  // mock can be queried.
  void Answer(const GUID& iid, IUnknown* other) { others_.emplace_back(iid, other); }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The search goes from IUnknown to the own ids and then to the objects given to Answer, and
    // the first match stays. An id in both lists is therefore answered by the mock itself.
    IUnknown* found = IsEqualGUID(iid, IID_IUnknown) ? static_cast<IUnknown*>(this) : nullptr;
    for (const GUID& id : ids_) {
      // The caller reads the stored IUnknown pointer as a pointer to the interface it asked for.
      // This works because the mock, its interface and IUnknown form a single line of inheritance
      // and share one address.
      if (!found && IsEqualGUID(iid, id)) found = this;
    }
    for (const auto& [id, other] : others_) {
      if (!found && IsEqualGUID(iid, id)) found = other;
    }
    if (!found) return E_NOINTERFACE;
    // The reference is taken on the object that is handed out, so a query answered by another
    // object leaves refs of this one unchanged.
    found->AddRef();
    *out = found;
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override {
    // Reaching 0 does not delete the mock. The test owns it and can still read refs afterwards.
    --refs;
    // The callback runs on each release and not just the last, and it already sees the lowered
    // count.
    if (onRelease) onRelease();
    return static_cast<uint32_t>(refs);
  }

  // A component that gave back all it took leaves this at 1, the creator's own reference.
  int refs = 1;
  std::function<void()> onRelease;

 private:
  std::vector<GUID> ids_;
  std::vector<std::pair<GUID, IUnknown*>> others_;
};

// A component site over a table of objects: GetComponent asks the object an id names for that id.
class FakeSite final : public IZQBWComponentSite {
 public:
  // The table takes no reference, so components must outlive the site's use. If an id is added
  // twice, the earlier entry answers.
  void Add(const GUID& iid, IUnknown* component) { components_.emplace_back(iid, component); }

  HRESULT GetComponent(REFIID iid, void** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    for (const auto& [id, component] : components_) {
      // The component's own QueryInterface takes the reference for the caller. It can still refuse
      // with E_NOINTERFACE, which differs from the E_NOTIMPL returned for an id that is not in the
      // table.
      if (IsEqualGUID(id, iid)) return component->QueryInterface(iid, out);
    }
    return E_NOTIMPL;
  }

 private:
  std::vector<std::pair<GUID, IUnknown*>> components_;
};
