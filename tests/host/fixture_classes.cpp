// The test translation unit of the test module: fixture classes made and counted exactly as the
// module's own classes are.
#include "host/fixture_classes.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "host/class_registration.h"
#include "com/com_object.h"
#include "zqbw/zqbw.h"

namespace {

// Atomic because the concurrency test constructs and destroys objects on several threads.
// FixtureObject alone changes it; the singleton only reports it.
std::atomic<int32_t> g_liveFixtureObjects{0};

class FixtureObject final : public IFixtureValue, public IFixtureProbe {
 public:
  FixtureObject() { ++g_liveFixtureObjects; }
  ~FixtureObject() { --g_liveFixtureObjects; }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    // Both bases derive from IUnknown, so the object has two IUnknown parts and a plain conversion
    // of this would be ambiguous. The cast picks the IFixtureValue part, and the tests expect
    // IUnknown queries to return that address.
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
  // The constructor is private, so ZSingleton is the one outsider able to build the object and no
  // second one can be made by CreateAndQuery.
  friend class ::ZSingleton<FixtureSingleton>;
  FixtureSingleton() = default;
  // Atomic, unlike the value in FixtureObject, because every caller in the process shares this one
  // object.
  std::atomic<int32_t> value_{0};
};

class FixtureThrowing final : public IFixtureValue {
 public:
  // Thrown while the object is still being built, so its destructor does not run and no caller
  // receives a pointer.
  FixtureThrowing() { throw std::runtime_error("fixture constructor fails"); }
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceFrom(this, iid, out, {{&IID_IFixtureValue, this}});
  }
  ZQBW_REFCOUNTED_OBJECT();
  int32_t GetValue() override { return 0; }
  void SetValue(int32_t) override {}
};

// With ZQBW_FIXTURE_EXIT_PROBE set, the process ends inside an exit handler that runs after the
// class map's own (it is registered before the first class is): exported functions called that
// late must answer, not throw. The exit code tells the test what they answered.
struct ExitProbe {
  ExitProbe() {
    // Exit handlers run in reverse order of registration, so one registered earlier runs later.
    // This is why g_exitProbe has to stay above the ZQBW_REGISTER_CLASS lines.
    if (std::getenv("ZQBW_FIXTURE_EXIT_PROBE")) std::atexit(Run);
  }
  static void Run() {
    int count = 0;
    void* out = nullptr;
    // Once the map is gone, counting and creating must both give E_UNEXPECTED and leave out null,
    // while CanUnloadNow still answers S_OK.
    const bool answered = GetClassCount(&count) == E_UNEXPECTED &&
                          CreateObjectByClassId(&CLSID_FixtureObject, &IID_IFixtureValue, &out) == E_UNEXPECTED &&
                          out == nullptr && CanUnloadNow() == S_OK;
    // Ends the process at once with this code and skips the remaining handlers. Calling exit again
    // from inside an exit handler is undefined.
    _exit(answered ? 0 : 1);
  }
};
const ExitProbe g_exitProbe;

}  // namespace

HRESULT CreateFixtureObject(REFIID iid, void** out) { return CreateAndQuery<FixtureObject>(iid, out); }
// Hands out the shared object, so repeated calls give the same address, whereas the other two
// creators construct a new object on each call.
HRESULT CreateFixtureSingleton(REFIID iid, void** out) { return CreateSingletonAndQuery<FixtureSingleton>(iid, out); }
HRESULT CreateFixtureThrowing(REFIID iid, void** out) { return CreateAndQuery<FixtureThrowing>(iid, out); }

// Neither byte order nor text order.
ZQBW_REGISTER_CLASS(CLSID_FixtureSingleton, kProgIdSingleton, CreateFixtureSingleton);
ZQBW_REGISTER_CLASS(CLSID_FixtureObject, kProgIdObject, CreateFixtureObject);
// The three Extra classes share the creator of FixtureObject, so their objects are counted as
// ordinary fixture objects too.
ZQBW_REGISTER_CLASS(CLSID_FixtureExtraE, kProgIdExtraE, CreateFixtureObject);
ZQBW_REGISTER_CLASS(CLSID_FixtureThrowing, kProgIdThrowing, CreateFixtureThrowing);
ZQBW_REGISTER_CLASS(CLSID_FixtureExtraD, kProgIdExtraD, CreateFixtureObject);
ZQBW_REGISTER_CLASS(CLSID_FixtureExtraF, kProgIdExtraF, CreateFixtureObject);
// Has to stay below the first registration of this id, since the earlier one is kept. Moved above
// it, this line would make CLSID_FixtureObject return the singleton.
ZQBW_REGISTER_CLASS(CLSID_FixtureObject, kProgIdDuplicate, CreateFixtureSingleton);
