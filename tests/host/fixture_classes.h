// The classes of the test module: what the test host and the module's test translation unit agree
// on. Class ids are chosen so that their byte order, their text order and the order of
// registration all differ.
#pragma once

#include "zqbw/base.h"

constexpr GUID IID_IFixtureValue = MakeGuid("5E1D0C3B-7A29-4F86-9B01-2C3D4E5F6071");
constexpr GUID IID_IFixtureProbe = MakeGuid("5E1D0C3B-7A29-4F86-9B01-2C3D4E5F6072");
constexpr GUID IID_IFixtureNotImplemented = MakeGuid("5E1D0C3B-7A29-4F86-9B01-2C3D4E5F6073");

class IFixtureValue : public IUnknown {
 public:
  virtual int32_t GetValue() = 0;
  virtual void SetValue(int32_t value) = 0;

 protected:
  ~IFixtureValue() = default;
};

class IFixtureProbe : public IUnknown {
 public:
  // Ordinary fixture objects alive in the module.
  virtual int32_t LiveFixtureObjects() = 0;

 protected:
  ~IFixtureProbe() = default;
};

// An ordinary object with both interfaces (one shared count).
constexpr GUID CLSID_FixtureObject = MakeGuid("00000100-0000-0000-0000-0000000000A1");
// A process singleton with both interfaces.
constexpr GUID CLSID_FixtureSingleton = MakeGuid("00000001-0000-0000-0000-0000000000B2");
// Its constructor throws.
constexpr GUID CLSID_FixtureThrowing = MakeGuid("FF000000-0000-0000-0000-0000000000C3");
// More ordinary objects, so that a bounded list leaves classes out.
constexpr GUID CLSID_FixtureExtraD = MakeGuid("0000FF00-0000-0000-0000-0000000000D4");
constexpr GUID CLSID_FixtureExtraE = MakeGuid("00000002-0000-0000-0000-0000000000E5");
constexpr GUID CLSID_FixtureExtraF = MakeGuid("80000000-0000-0000-0000-0000000000F6");

constexpr char kProgIdObject[] = "Fixture.Object.1";
constexpr char kProgIdSingleton[] = "Fixture.Singleton.1";
constexpr char kProgIdThrowing[] = "Fixture.Throwing.1";
constexpr char kProgIdExtraD[] = "Fixture.ExtraD.1";
constexpr char kProgIdExtraE[] = "Fixture.ExtraE.1";
constexpr char kProgIdExtraF[] = "Fixture.ExtraF.1";
// Registered last under CLSID_FixtureObject with the singleton's creator: it must lose.
constexpr char kProgIdDuplicate[] = "Fixture.Duplicate.1";
