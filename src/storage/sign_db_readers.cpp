#include "storage/sign_db_readers.h"

#include <new>

#include "com/call_guard.h"

namespace {

// What tells the two readers apart: their transaction's begin and end and their table's read.
struct SignReaderKind {
  const char* name;
  HRESULT (ZQBWLogicDataMgt::*begin)();
  HRESULT (*read)(ZQBWLogicDataMgt& databases, SignDbRecords& out);
  HRESULT (ZQBWLogicDataMgt::*end)(bool clear);
};

const SignReaderKind kWhiteSigns{
    "ZQBWWhiteSignDbReader", &ZQBWLogicDataMgt::BeginSaveWhiteSignInfo,
    [](ZQBWLogicDataMgt& databases, SignDbRecords& out) { return databases.ReadWhiteSigns(out.white); },
    &ZQBWLogicDataMgt::EndSaveWhiteSignInfo};
const SignReaderKind kZqsWhiteSigns{
    "ZQBWZQSWhiteSignDbReader", &ZQBWLogicDataMgt::BeginGetZQSWhiteSignInfo,
    [](ZQBWLogicDataMgt& databases, SignDbRecords& out) { return databases.ReadZQSWhiteSigns(out.zqs); },
    &ZQBWLogicDataMgt::EndSaveZQSWhiteSignInfo};

class ZQBWSignDbReader final : public IZQBWSignDbReader {
 public:
  // A failed begin is logged by the databases.
  ZQBWSignDbReader(ZQBWLogicDataMgt& databases, const SignReaderKind& kind)
      : databases_(databases), kind_(kind), begun_(SUCCEEDED((databases_.*kind_.begin)())) {}

  HRESULT Read(SignDbRecords* out) override {
    return GuardCall(kind_.name, [&] { return out ? kind_.read(databases_, *out) : E_POINTER; });
  }
  // Without the transaction nothing is cleared: signs written meanwhile by others would go too.
  HRESULT Finish(bool clear) override {
    const HRESULT result = GuardCall(kind_.name, [&] { return begun_ ? (databases_.*kind_.end)(clear) : E_FAIL; });
    delete this;
    return result;
  }

 private:
  ZQBWLogicDataMgt& databases_;
  const SignReaderKind& kind_;
  const bool begun_;
};

}  // namespace

IZQBWSignDbReader* CreateWhiteSignDbReader(ZQBWLogicDataMgt* databases) {
  return databases ? new (std::nothrow) ZQBWSignDbReader(*databases, kWhiteSigns) : nullptr;
}

IZQBWSignDbReader* CreateZQSWhiteSignDbReader(ZQBWLogicDataMgt* databases) {
  return databases ? new (std::nothrow) ZQBWSignDbReader(*databases, kZqsWhiteSigns) : nullptr;
}
