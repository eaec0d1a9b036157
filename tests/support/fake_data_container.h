// A data container for tests of its users: every operation answers E_NOTIMPL except the ones a
// test reads back (recorded in public fields). Not reference counted: it lives on the test's stack.
#pragma once

#include <vector>

#include "platform/guid.h"
#include "platform/hresult.h"
#include "zqbw/izqbw_data_container.h"

// Refuses every data operation with E_NOTIMPL, a failure code, so a user of the container takes
// its error path, while SetAtVersion alone succeeds and logs its argument. A test passes the
// object in, runs the code under test and then reads atVersionSets. There is no lock, so that read
// must wait until any thread calling SetAtVersion is done.
class FakeDataContainer : public IZQBWDataContainer {
 public:
  // Gives the same address for both known ids and null for any other, without taking a reference.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    const bool known = IsEqualGUID(iid, IID_IZQBWDataContainer) || IsEqualGUID(iid, IID_IUnknown);
    *out = known ? static_cast<IZQBWDataContainer*>(this) : nullptr;
    return known ? S_OK : E_NOINTERFACE;
  }
  // Constants instead of a count: Release can't reach 0, so no caller can destroy the object.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  HRESULT Init(IZQBWComponentSite* site) override { return E_NOTIMPL; }
  HRESULT UnInit() override { return E_NOTIMPL; }
  HRESULT Stop() override { return E_NOTIMPL; }
  HRESULT Reserved() override { return E_NOTIMPL; }
  HRESULT SetChannelInfo(const WCHAR* channel, const WCHAR* key, uint8_t autoUpload, uint8_t hold) override {
    return E_NOTIMPL;
  }
  // As in the other refusing methods with out parameters, nothing is written, so callers see
  // whatever they had put there before.
  HRESULT GetChannelMap(ZQBWChannelMap* out) override { return E_NOTIMPL; }
  HRESULT UpdateChannelInfo(bool reload) override { return E_NOTIMPL; }
  HRESULT AddLocalResult(LocalDetectRequest* request) override { return E_NOTIMPL; }
  HRESULT AddQueryResults(NetDetectData** items, uint32_t count, uint8_t fullStageFollows, const WCHAR* channel,
                          IZQfileCreator* creator) override {
    return E_NOTIMPL;
  }
  HRESULT AddZQSResult(const uint8_t* sign, const ZQSResult* result) override { return E_NOTIMPL; }
  HRESULT AddBlackSignId(uint32_t signId) override { return E_NOTIMPL; }
  HRESULT UpdateBasicData(int64_t* lastUploadLogTime, uint32_t* uploadLogMask) override { return E_NOTIMPL; }
  // No object is created and out is not set to null, so a caller has to check the result before
  // using the pointer.
  HRESULT CreateUploadSource(bool files, IZQBWUploadSource** out) override { return E_NOTIMPL; }
  HRESULT CreateWhiteSignReader(IZQBWSignDbReader** out) override { return E_NOTIMPL; }
  HRESULT CreateZQSWhiteSignReader(IZQBWSignDbReader** out) override { return E_NOTIMPL; }
  HRESULT GetSignIds(bool white, std::vector<uint32_t>* ids) override { return E_NOTIMPL; }
  HRESULT GetSignUploadTimes(int64_t* lastWhite, int64_t* lastBlack) override { return E_NOTIMPL; }
  HRESULT ClearSignIds(bool white) override { return E_NOTIMPL; }
  HRESULT GetPendingWhiteSigns(PendingWhiteSignBuffer* out) override { return E_NOTIMPL; }
  HRESULT FreeBuffer(PendingWhiteSignBuffer* buffer) override { return E_NOTIMPL; }
  HRESULT GetBasicData(int64_t* installTime, int64_t* lastUploadLogTime, uint32_t* uploadLogMask) override {
    return E_NOTIMPL;
  }
  HRESULT FlushDataToDB() override { return E_NOTIMPL; }
  HRESULT GetFalseSignInfo(uint32_t* falseVersion, uint32_t* lastFalseTime) override { return E_NOTIMPL; }
  HRESULT SetFalseSignInfo(uint32_t falseVersion, uint32_t lastFalseTime) override { return E_NOTIMPL; }
  HRESULT GetTodayUploaded(int64_t* bytes) override { return E_NOTIMPL; }
  HRESULT AddUploaded(int64_t bytes) override { return E_NOTIMPL; }
  HRESULT CleanUp() override { return E_NOTIMPL; }
  HRESULT GetZqgVersion(uint32_t* version) override { return E_NOTIMPL; }
  HRESULT SetZqgVersion(uint32_t version) override { return E_NOTIMPL; }
  // Does not read back what SetAtVersion was given; the two are not connected.
  HRESULT GetAtVersion(uint32_t* version) override { return E_NOTIMPL; }
  // Succeeds so that the caller carries on as after a real store.
  HRESULT SetAtVersion(uint32_t version) override {
    atVersionSets.push_back(version);
    return S_OK;
  }

  // Holds one entry per call in call order, repeats included: setting 7, 7 and 9 leaves three
  // entries. Empty means that SetAtVersion was not called.
  std::vector<uint32_t> atVersionSets;
};
