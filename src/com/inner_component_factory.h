// The inner component factory: owns the detection engine's long-lived components, creates and
// initialises them in a fixed order (components look one another up during their own Init, and
// the configuration comes before every reader of it), and serves as their component site.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/ref_ptr.h"
#include "zqbw/base.h"
#include "zqbw/izqbw_component_site.h"

// Makes the component an interface id names: CreateComponent, or a table of fakes in tests.
using ComponentCreator = std::function<HRESULT(REFIID iid, void** out)>;

// The second value is handed to the sign-file manager as its false-list notification sink.
struct InnerFactoryInitParam {
  uint32_t reserved;
  IUnknown* falseListSink;
};

class ZInnerComponentFactory final : public IZQBWComponentSite {
 public:
  enum Member : uint8_t {
    kTextLogUpload,
    kInfoCollector,
    kSignLibrary,
    kConfiguration,
    kDataContainer,
    kResultCache,
    kFsgManager,
    kLogicProcess,
    kLogicUploader,
    kLocalEngine,
    kZqsLocalDetect,
    kPackedLogUpload,
    kExternQuery,
    kRemoteCtrl,
    kCloudState,
    kNameService,
    kGlobalCallback,
    kNetCost,
    kMemberCount,
  };

  explicit ZInnerComponentFactory(ComponentCreator create);
  ZInnerComponentFactory();  // through CreateComponent
  ~ZInnerComponentFactory();
  ZInnerComponentFactory(const ZInnerComponentFactory&) = delete;
  ZInnerComponentFactory& operator=(const ZInnerComponentFactory&) = delete;

  // S_FALSE when already initialised; otherwise creates and initialises every component, and on
  // the first failure logs it, releases everything and returns it.
  HRESULT Init(const InnerFactoryInitParam& param);
  // Un-initialises (the members whose Init succeeded) and releases every held member; safe on a
  // partly built or empty factory.
  HRESULT ReleaseAll();
  bool initialised() const { return initialised_; }

  HRESULT GetComponent(REFIID iid, void** out) override;

 private:
  HRESULT CreateComponents();
  HRESULT InitComponents(IUnknown* falseListSink);
  HRESULT CreateMember(Member member);
  HRESULT InitMember(Member member);
  void ReleaseMember(Member member);
  ZRefPtr<IUnknown> Held(Member member);

  ComponentCreator create_;
  // Guards the member slots against a lookup racing ReleaseAll; never held across a call into a
  // component.
  std::mutex membersLock_;
  std::array<ZRefPtr<IUnknown>, kMemberCount> members_;
  // Only members whose Init succeeded get an UnInit: several are counted singletons shared with
  // other users, whom an unmatched UnInit would shut down.
  std::array<bool, kMemberCount> initDone_{};
  bool initialised_ = false;
};
