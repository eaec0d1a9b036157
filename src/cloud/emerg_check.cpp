/*
 * Answers whether a file's name is on the configuration's emergency list for one channel. The
 * factory stores the configuration and the channel before the object is handed out; each question
 * then settles on one name, the stream's own if there is a stream, and leaves the decision to the
 * configuration.
 */
#include "cloud/emerg_check.h"

#include <new>

#include "com/call_guard.h"
#include "com/com_object.h"
#include "platform/wide_string.h"

namespace {

class ZQBWEmergCheckImpl final : public IZQBWEmergCheck {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return QueryInterfaceFrom(this, iid, out, {{&IID_IZQBWEmergCheck, this}});
  }
  ZQBW_REFCOUNTED_OBJECT();

  void SetConfig(IZQbwdtCfg* config) { config_ = ZRefPtr<IZQbwdtCfg>(config); }
  void SetChannel(const WCHAR* channel) { channel_ = WideFrom(channel); }

  BOOL IsEmergFile(IZQFile* file, const WCHAR* path) override {
    // Stays 0 unless Check runs to its end, so a call that breaks off reads as not listed.
    BOOL emergency = 0;
    GuardCall("ZQBWEmergCheckImpl::IsEmergFile", [&] {
      emergency = Check(file, path);
      return S_OK;
    });
    return emergency;
  }

 private:
  BOOL Check(IZQFile* file, const WCHAR* path) {
    if ((!file && !path) || !config_) return 0;
    WCHAR name[260] = {};
    if (file) {
      uint32_t length = 260;
      // The stream's name replaces the caller's path even when both are given; a stream that
      // cannot name itself gives 0, with no fallback to the path.
      if (FAILED(file->GetFileName(name, &length))) return 0;
      name[259] = 0;
      path = name;
    }
    return config_->CheckEmergQuery(channel_.empty() ? nullptr : channel_.c_str(), path);
  }

  ZRefPtr<IZQbwdtCfg> config_;
  WString channel_;
};

}  // namespace

ZRefPtr<IZQBWEmergCheck> CreateEmergCheck(IZQbwdtCfg* config, const WCHAR* channel) {
  auto* check = new (std::nothrow) ZQBWEmergCheckImpl();
  if (!check) return nullptr;
  check->SetConfig(config);
  check->SetChannel(channel);
  return ZRefPtr<IZQBWEmergCheck>(check);
}
