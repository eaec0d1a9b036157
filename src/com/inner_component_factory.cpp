/*
 * Builds a fixed set of components from tables, hands them out by interface id and shuts them down
 * again. Init first creates the components in one order and then initialises them in another; a
 * failure code from either step leads to ReleaseAll, which follows a third order. Components
 * receive the factory as their site and may call GetComponent during their own Init, so the slots
 * have to be filled beforehand. The slots and their init flags are shared state under
 * membersLock_, while calls into components are made on local references with the lock free.
 */
#include "com/inner_component_factory.h"

#include <utility>

#include "com/call_guard.h"
#include "com/object_factory.h"
#include "platform/guid.h"
#include "platform/hresult.h"
#include "platform/logger.h"
#include "zqbw/izns_queryer.h"
#include "zqbw/izqbw_cloud_state_query.h"
#include "zqbw/izqbw_data_container.h"
#include "zqbw/izqbw_extern_query.h"
#include "zqbw/izqbw_fsg_manager.h"
#include "zqbw/izqbw_global_callback.h"
#include "zqbw/izqbw_global_callback_set.h"
#include "zqbw/izqbw_info_collector.h"
#include "zqbw/izqbw_local_engine.h"
#include "zqbw/izqbw_log_upload.h"
#include "zqbw/izqbw_log_upload_ex.h"
#include "zqbw/izqbw_logic_process.h"
#include "zqbw/izqbw_logic_uploader.h"
#include "zqbw/izqbw_net_cost_getter.h"
#include "zqbw/izqbw_net_cost_sink.h"
#include "zqbw/izqbw_remote_ctrl.h"
#include "zqbw/izqbw_result_cache.h"
#include "zqbw/izqbw_sign_library.h"
#include "zqbw/izqbwdt_cfg.h"
#include "zqbw/izqs_local_detect.h"
#include "zqbw/izqs_sign_file_manager.h"

namespace {

using Factory = ZInnerComponentFactory;

// How the factory handles one member: the id it is created (and first looked up) by, and its Init
// and UnInit. The member slot holds the interface the id names, as an IUnknown.
struct MemberSpec {
  const IID* iid;
  IUnknown* (*fromCreated)(void* created);
  HRESULT (*init)(IUnknown* component, IZQBWComponentSite* site);  // null: no Init
  HRESULT (*uninit)(IUnknown* component);                          // null: released only
};

// The creator wrote an Itf pointer into the void pointer, so it is cast back to Itf before it
// converts to IUnknown. Casting straight to IUnknown would skip any base-class adjustment.
template <typename Itf>
IUnknown* FromCreated(void* created) {
  return static_cast<Itf*>(created);
}
// The cast checks nothing: Itf must be the interface whose id stands in the same kMembers row,
// since that is what the slot was filled with.
template <typename Itf>
Itf* As(IUnknown* component) {
  return static_cast<Itf*>(component);
}
// This and the following wrappers give Init and UnInit methods with different parameters one
// function type, so that a table row can hold them. The site passed here is the factory itself.
template <typename Itf>
HRESULT InitWithSite(IUnknown* component, IZQBWComponentSite* site) {
  return As<Itf>(component)->Init(site);
}
template <typename Itf>
HRESULT InitPlain(IUnknown* component, IZQBWComponentSite*) {
  return As<Itf>(component)->Init();
}
template <typename Itf>
HRESULT InitReserved(IUnknown* component, IZQBWComponentSite*) {
  return As<Itf>(component)->Init(0);
}
template <typename Itf>
HRESULT UnInitPlain(IUnknown* component) {
  return As<Itf>(component)->UnInit();
}
template <typename Itf>
HRESULT UnInitReserved(IUnknown* component) {
  return As<Itf>(component)->UnInit(0);
}

// Indexed by Factory::Member.
constexpr MemberSpec kMembers[Factory::kMemberCount] = {
    {&IID_IZQBWLogUpload, &FromCreated<IZQBWLogUpload>, &InitReserved<IZQBWLogUpload>, &UnInitReserved<IZQBWLogUpload>},
    {&IID_IZQBWInfoCollector, &FromCreated<IZQBWInfoCollector>, &InitWithSite<IZQBWInfoCollector>,
     &UnInitPlain<IZQBWInfoCollector>},
    {&IID_IZQBWSignLibrary, &FromCreated<IZQBWSignLibrary>, &InitWithSite<IZQBWSignLibrary>,
     &UnInitPlain<IZQBWSignLibrary>},
    {&IID_IZQbwdtCfg, &FromCreated<IZQbwdtCfg>,
     [](IUnknown* component, IZQBWComponentSite*) { return As<IZQbwdtCfg>(component)->Init(nullptr); },
     &UnInitPlain<IZQbwdtCfg>},
    {&IID_IZQBWDataContainer, &FromCreated<IZQBWDataContainer>, &InitWithSite<IZQBWDataContainer>,
     &UnInitPlain<IZQBWDataContainer>},
    {&IID_IZQBWResultCache, &FromCreated<IZQBWResultCache>, &InitWithSite<IZQBWResultCache>,
     &UnInitPlain<IZQBWResultCache>},
    {&IID_IZQBWfsgManager, &FromCreated<IZQBWfsgManager>, &InitWithSite<IZQBWfsgManager>,
     &UnInitPlain<IZQBWfsgManager>},
    {&IID_IZQBWLogicProcess, &FromCreated<IZQBWLogicProcess>, &InitWithSite<IZQBWLogicProcess>,
     &UnInitReserved<IZQBWLogicProcess>},
    {&IID_IZQBWLogicUploader, &FromCreated<IZQBWLogicUploader>, &InitWithSite<IZQBWLogicUploader>,
     &UnInitPlain<IZQBWLogicUploader>},
    {&IID_IZQBWLocalEngine, &FromCreated<IZQBWLocalEngine>, nullptr, nullptr},
    {&IID_IZQSSignFileManager, &FromCreated<IZQSSignFileManager>, &InitWithSite<IZQSSignFileManager>,
     &UnInitPlain<IZQSSignFileManager>},
    {&IID_IZQBWLogUploadEx, &FromCreated<IZQBWLogUploadEx>, &InitReserved<IZQBWLogUploadEx>,
     &UnInitReserved<IZQBWLogUploadEx>},
    {&IID_IZQBWExternQuery, &FromCreated<IZQBWExternQuery>, &InitWithSite<IZQBWExternQuery>,
     &UnInitPlain<IZQBWExternQuery>},
    {&IID_IZQBWRemoteCtrl, &FromCreated<IZQBWRemoteCtrl>, &InitPlain<IZQBWRemoteCtrl>, &UnInitPlain<IZQBWRemoteCtrl>},
    {&IID_IZQBWCloudStateQuery, &FromCreated<IZQBWCloudStateQuery>, &InitPlain<IZQBWCloudStateQuery>,
     &UnInitPlain<IZQBWCloudStateQuery>},
    {&IID_IZNSQueryer, &FromCreated<IZNSQueryer>,
     [](IUnknown* component, IZQBWComponentSite*) { return As<IZNSQueryer>(component)->Reset(); },
     &UnInitPlain<IZNSQueryer>},
    {&IID_IZQBWGlobalCallback, &FromCreated<IZQBWGlobalCallback>, nullptr, nullptr},
    {&IID_IZQBWNetCostGetter, &FromCreated<IZQBWNetCostGetter>, nullptr, nullptr},
};

// The local engine is not created: it is the sign library's second interface.
constexpr Factory::Member kCreationOrder[] = {
    Factory::kConfiguration, Factory::kTextLogUpload, Factory::kInfoCollector, Factory::kPackedLogUpload,
    Factory::kExternQuery,   Factory::kSignLibrary,   Factory::kDataContainer, Factory::kResultCache,
    Factory::kFsgManager,    Factory::kLogicUploader, Factory::kLogicProcess,  Factory::kZqsLocalDetect,
    Factory::kRemoteCtrl,    Factory::kCloudState,    Factory::kNameService,   Factory::kGlobalCallback,
    Factory::kNetCost,
};

// The remote control comes first and on its own terms (see InitComponents); the registry and the
// cost getter have no Init.
constexpr Factory::Member kInitOrder[] = {
    Factory::kConfiguration, Factory::kTextLogUpload, Factory::kPackedLogUpload, Factory::kInfoCollector,
    Factory::kExternQuery,   Factory::kSignLibrary,   Factory::kZqsLocalDetect,  Factory::kDataContainer,
    Factory::kResultCache,   Factory::kFsgManager,    Factory::kLogicUploader,   Factory::kLogicProcess,
    Factory::kCloudState,    Factory::kNameService,
};

// The logic process goes first: its worker uses the others until it is stopped.
constexpr Factory::Member kReleaseOrder[] = {
    Factory::kLogicProcess,    Factory::kRemoteCtrl,     Factory::kResultCache,   Factory::kSignLibrary,
    Factory::kLocalEngine,     Factory::kZqsLocalDetect, Factory::kFsgManager,    Factory::kLogicUploader,
    Factory::kDataContainer,   Factory::kInfoCollector,  Factory::kTextLogUpload, Factory::kExternQuery,
    Factory::kPackedLogUpload, Factory::kConfiguration,  Factory::kCloudState,    Factory::kNameService,
    Factory::kGlobalCallback,  Factory::kNetCost,
};

// Links an id that callers may ask for to the slot that answers it. That id can differ from the
// one the member was created by: IID_IZQBWNetCostSink leads to kNetCost, which was created as
// IID_IZQBWNetCostGetter.
struct SiteRow {
  const IID* iid;
  Factory::Member member;
};

// GetComponent's table, first match wins; several members answer a second id.
constexpr SiteRow kSiteTable[] = {
    {&IID_IZQBWLogUpload, Factory::kTextLogUpload},
    {&IID_IZQBWInfoCollector, Factory::kInfoCollector},
    {&IID_IZQBWLocalEngine, Factory::kLocalEngine},
    {&IID_IZQBWSignLibrary, Factory::kSignLibrary},
    {&IID_IZQbwdtCfg, Factory::kConfiguration},
    {&IID_IZQBWDataContainer, Factory::kDataContainer},
    {&IID_IZQBWResultCache, Factory::kResultCache},
    {&IID_IZQBWfsgManager, Factory::kFsgManager},
    {&IID_IZQBWLogicUploader, Factory::kLogicUploader},
    {&IID_IZQBWLogicProcess, Factory::kLogicProcess},
    {&IID_IZQSSignFileManager, Factory::kZqsLocalDetect},
    {&IID_IZQSLocalDetect, Factory::kZqsLocalDetect},
    {&IID_IZQBWExternQuery, Factory::kExternQuery},
    {&IID_IZQBWRemoteCtrl, Factory::kRemoteCtrl},
    {&IID_IZQBWRemoteCtrlAlt, Factory::kRemoteCtrl},
    {&IID_IZQBWCloudStateQuery, Factory::kCloudState},
    {&IID_IZQBWCloudStateQueryAlt, Factory::kCloudState},
    {&IID_IZQBWLogUploadEx, Factory::kPackedLogUpload},
    {&IID_IZNSQueryer, Factory::kNameService},
    {&IID_IZQBWGlobalCallback, Factory::kGlobalCallback},
    {&IID_IZQBWGlobalCallbackSet, Factory::kGlobalCallback},
    {&IID_IZQBWNetCostGetter, Factory::kNetCost},
    {&IID_IZQBWNetCostSink, Factory::kNetCost},
};

}  // namespace

ZInnerComponentFactory::ZInnerComponentFactory(ComponentCreator create) : create_(std::move(create)) {}

ZInnerComponentFactory::ZInnerComponentFactory() : ZInnerComponentFactory(&CreateComponent) {}

// Left to their own destructors, the slots would be released without any UnInit and outside
// kReleaseOrder. After an explicit ReleaseAll this call finds them empty.
ZInnerComponentFactory::~ZInnerComponentFactory() { ReleaseAll(); }

HRESULT ZInnerComponentFactory::Init(const InnerFactoryInitParam& param) {
  return GuardCall("ZInnerComponentFactory::Init", [&] {
    // S_FALSE is a success code, so SUCCEEDED holds for a repeated call, but the sink given in
    // that call is ignored.
    if (initialised_) return S_FALSE;
    HRESULT hr = CreateComponents();
    if (SUCCEEDED(hr)) hr = InitComponents(param.falseListSink);
    if (FAILED(hr)) {
      LogPrint(GetLogger(), LOG_ERROR, nullptr, "ZInnerComponentFactory::[Init] Failed ,errorCode: %d", hr);
      ReleaseAll();
      return hr;
    }
    initialised_ = true;
    return S_OK;
  });
}

// Stops at the first failure that counts and leaves the slots filled so far for Init to release.
HRESULT ZInnerComponentFactory::CreateComponents() {
  for (Member member : kCreationOrder) {
    const HRESULT hr = CreateMember(member);
    // The engine runs without a remote control.
    if (FAILED(hr) && member != kRemoteCtrl) return hr;
  }
  return S_OK;
}

HRESULT ZInnerComponentFactory::CreateMember(Member member) {
  const MemberSpec& spec = kMembers[member];
  void* created = nullptr;
  HRESULT hr = create_(*spec.iid, &created);
  // A component that is not built yet has no row: its member stays empty.
  if (hr == E_NOTIMPL) return S_OK;
  // E_NOTIMPL is itself a failure code, so it had to be sorted out before this test. A success
  // with a null pointer is turned into E_NOINTERFACE, which keeps null out of the cast below.
  if (FAILED(hr) || !created) return FAILED(hr) ? hr : E_NOINTERFACE;
  // Adopt takes over the reference the creator returned, so an early return from here on releases
  // the component.
  ZRefPtr<IUnknown> component = ZRefPtr<IUnknown>::Adopt(spec.fromCreated(created));
  ZRefPtr<IUnknown> localEngine;
  // The sign library also fills the local engine's slot, through a second reference obtained by
  // QueryInterface. If it lacks that interface, neither slot is filled and creation fails; if the
  // sign library is not built, the local engine's slot stays empty too.
  if (member == kSignLibrary) {
    void* engine = nullptr;
    hr = component->QueryInterface(*kMembers[kLocalEngine].iid, &engine);
    if (FAILED(hr)) return hr;
    localEngine = ZRefPtr<IUnknown>::Adopt(kMembers[kLocalEngine].fromCreated(engine));
  }
  // The lock is taken only after the calls into the component are done. Both slots are filled
  // under one hold, so a lookup cannot find the sign library stored without its local engine.
  std::lock_guard<std::mutex> hold(membersLock_);
  members_[member] = std::move(component);
  if (localEngine) members_[kLocalEngine] = std::move(localEngine);
  return S_OK;
}

HRESULT ZInnerComponentFactory::InitComponents(IUnknown* falseListSink) {
  // A remote control that fails to initialise is dropped and startup goes on; later lookups of it
  // then get E_NOINTERFACE. It is left out of kInitOrder, so it is not initialised twice.
  if (FAILED(InitMember(kRemoteCtrl))) ReleaseMember(kRemoteCtrl);
  // When a member fails, those before it are already marked in initDone_ and get their UnInit from
  // ReleaseAll, while the failing one is merely released.
  for (Member member : kInitOrder) {
    const HRESULT hr = InitMember(member);
    if (FAILED(hr)) return hr;
  }
  // The sink is set after the Init calls have succeeded, and a null sink is passed on unchanged.
  // An empty slot skips the step without failing Init.
  if (ZRefPtr<IUnknown> manager = Held(kFsgManager))
    As<IZQBWfsgManager>(manager.get())->SetFalseNotifySink(falseListSink);
  return S_OK;
}

HRESULT ZInnerComponentFactory::InitMember(Member member) {
  ZRefPtr<IUnknown> component = Held(member);
  // An empty slot counts as success, because CreateMember leaves one behind for a component that
  // is not built.
  if (!component) return S_OK;
  // The lock must be free here: a component that calls GetComponent from its Init takes
  // membersLock_ on the same thread, and std::mutex is not recursive. The init pointer is not
  // tested, so members with a null init, such as kNetCost, must stay out of kInitOrder.
  const HRESULT hr = kMembers[member].init(component.get(), this);
  // An Init that answers S_FALSE passes this test as well and will therefore be matched by an
  // UnInit.
  if (SUCCEEDED(hr)) {
    std::lock_guard<std::mutex> hold(membersLock_);
    initDone_[member] = true;
  }
  return hr;
}

// Can be repeated, since ReleaseMember does nothing for a slot that is already empty. Clearing
// initialised_ lets a later Init build the set anew.
HRESULT ZInnerComponentFactory::ReleaseAll() {
  return GuardCall("ZInnerComponentFactory::ReleaseAll", [&] {
    for (Member member : kReleaseOrder) ReleaseMember(member);
    initialised_ = false;
    return S_OK;
  });
}

void ZInnerComponentFactory::ReleaseMember(Member member) {
  // Declared outside the locked block so that the UnInit and the release of this reference happen
  // with the lock free. The slot is empty by then, so a lookup of this member during its own
  // UnInit gets E_NOINTERFACE, while members later in kReleaseOrder can still be found: the logic
  // process can reach the data container as it shuts down.
  ZRefPtr<IUnknown> component;
  bool initDone = false;
  {
    std::lock_guard<std::mutex> hold(membersLock_);
    component = std::move(members_[member]);
    // The flag is read and cleared in one step with emptying the slot, so a second release cannot
    // run UnInit again.
    initDone = std::exchange(initDone_[member], false);
  }
  if (component && initDone && kMembers[member].uninit) kMembers[member].uninit(component.get());
}

// The copy adds its reference while the lock is held, so a ReleaseMember on another thread cannot
// destroy the component before the caller is done with it.
ZRefPtr<IUnknown> ZInnerComponentFactory::Held(Member member) {
  std::lock_guard<std::mutex> hold(membersLock_);
  return members_[member];
}

HRESULT ZInnerComponentFactory::GetComponent(REFIID iid, void** out) {
  return GuardCall("ZInnerComponentFactory::GetComponent", [&] {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    // The two failures differ: an id missing from the table gives E_NOTIMPL, while a listed id
    // whose slot is empty gives E_NOINTERFACE.
    for (const SiteRow& row : kSiteTable) {
      if (!IsEqualGUID(iid, *row.iid)) continue;
      const ZRefPtr<IUnknown> component = Held(row.member);
      // The component is asked for the caller's id, not the one it was created by. For
      // IID_IZQSLocalDetect the slot holds an IZQSSignFileManager, and its QueryInterface supplies
      // the other interface. The local reference keeps the component alive during that call.
      return component ? component->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    return E_NOTIMPL;
  });
}
