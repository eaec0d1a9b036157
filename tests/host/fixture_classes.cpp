// The test translation unit of the test module: fixture classes made and counted exactly as the
// module's own classes are.
#include "host/fixture_classes.h"

#include <atomic>
#include <stdexcept>

#include "host/class_registration.h"
#include "host/com_object.h"

namespace {

std::atomic<int32_t> g_liveFixtureObjects{0};

class FixtureObject final : public IFixtureValue, public IFixtureProbe {
 public:
  FixtureObject() { ++g_liveFixtureObjects; }
  ~FixtureObject() { --g_liveFixtureObjects; }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceFrom(static_cast<IFixtureValue*>(this), iid, out,
                              {{&IID_IFixtureValue, static_cast<IFixtureValue*>(this)},
                               {&IID_IFixtureProbe, static_cast<IFixtureProbe*>(this)}});
  }
  ZQBW_REFCOUNTED_OBJECT();

  int32_t GetValue() override { return value_; }
  void SetValue(int32_t value) override { value_ = value; }
  int32_t LiveFixtureObjects() override { return g_liveFixtureObjects.load(); }

 private:
  int32_t value_ = 0;
};

class FixtureSingleton final : public IFixtureValue, public IFixtureProbe {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceFrom(static_cast<IFixtureValue*>(this), iid, out,
                              {{&IID_IFixtureValue, static_cast<IFixtureValue*>(this)},
                               {&IID_IFixtureProbe, static_cast<IFixtureProbe*>(this)}});
  }
  ZQBW_REFCOUNTED_SINGLETON();

  int32_t GetValue() override { return value_; }
  void SetValue(int32_t value) override { value_ = value; }
  int32_t LiveFixtureObjects() override { return g_liveFixtureObjects.load(); }

 private:
  friend class ::ZSingleton<FixtureSingleton>;
  FixtureSingleton() = default;
  std::atomic<int32_t> value_{0};
};

class FixtureThrowing final : public IFixtureValue {
 public:
  FixtureThrowing() { throw std::runtime_error("fixture constructor fails"); }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceFrom(this, iid, out, {{&IID_IFixtureValue, this}});
  }
  ZQBW_REFCOUNTED_OBJECT();
  int32_t GetValue() override { return 0; }
  void SetValue(int32_t) override {}
};

}  // namespace

HRESULT CreateFixtureObject(REFIID iid, void** out) { return CreateAndQuery<FixtureObject>(iid, out); }
HRESULT CreateFixtureSingleton(REFIID iid, void** out) { return CreateSingletonAndQuery<FixtureSingleton>(iid, out); }
HRESULT CreateFixtureThrowing(REFIID iid, void** out) { return CreateAndQuery<FixtureThrowing>(iid, out); }

// Neither byte order nor text order.
ZQBW_REGISTER_CLASS(CLSID_FixtureSingleton, kProgIdSingleton, CreateFixtureSingleton);
ZQBW_REGISTER_CLASS(CLSID_FixtureObject, kProgIdObject, CreateFixtureObject);
ZQBW_REGISTER_CLASS(CLSID_FixtureExtraE, kProgIdExtraE, CreateFixtureObject);
ZQBW_REGISTER_CLASS(CLSID_FixtureThrowing, kProgIdThrowing, CreateFixtureThrowing);
ZQBW_REGISTER_CLASS(CLSID_FixtureExtraD, kProgIdExtraD, CreateFixtureObject);
ZQBW_REGISTER_CLASS(CLSID_FixtureExtraF, kProgIdExtraF, CreateFixtureObject);
ZQBW_REGISTER_CLASS(CLSID_FixtureObject, kProgIdDuplicate, CreateFixtureSingleton);
