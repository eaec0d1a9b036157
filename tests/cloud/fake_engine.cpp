// A stand-in for the second scanning engine, built as its own shared object. Its answers come from
// "fake-engine.table" beside it: lines "NAME black|clean|undecided" by file name, and a line
// "init-fails" that makes VXEngInitialize fail. Every call it receives is appended to
// "fake-engine.journal" beside it, so a test sees what the detector did.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "zqbw/ivx_file_cache.h"
#include "zqbw/ivx_file_querier.h"
#include "zqbw/vx_engine.h"

namespace {

constexpr HRESULT kOk = 0;
constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
constexpr HRESULT kNoInterface = static_cast<HRESULT>(0x80004002);
constexpr uint32_t kStatusBlack = 2;
constexpr uint32_t kStatusClean = 1;
constexpr uint32_t kStatusUndecided = 0;

// Asks the loader which file holds this function, so the path is that of the shared object and not
// of the test program. The table and the journal are thus looked for beside the engine, wherever
// it was loaded from.
std::string Folder() {
  Dl_info info{};
  dladdr(reinterpret_cast<const void*>(&Folder), &info);
  std::string path = info.dli_fname ? info.dli_fname : "";
  return path.substr(0, path.find_last_of('/'));
}

// Keeps the low byte of each unit, which is exact for ASCII names. A null text becomes an empty
// string.
std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so a bare name comes back
// whole.
std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// The stream is a temporary that closes at the end of the statement, so the line can be read from
// the file once the call returns.
void Journal(const std::string& line) {
  std::ofstream(Folder() + "/fake-engine.journal", std::ios::app) << line << "\n";
}

std::map<std::string, std::string> Table() {
  std::map<std::string, std::string> table;
  std::ifstream in(Folder() + "/fake-engine.table");
  std::string name, answer;
  while (in >> name) {
    // This line is a single word; reading an answer after it would swallow the next line's name.
    if (name == "init-fails") {
      table[name] = "";
      continue;
    }
    in >> answer;
    table[name] = answer;
  }
  return table;
}

template <typename Itf>
class Counted : public Itf {
 public:
  // The first reference comes from here, since refs_ starts at 0. The iid is not looked at:
  // VXEngCreateObject has picked the class by then.
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = this;
    AddRef();
    return kOk;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Virtual so that the delete in Release also destroys the members of the derived class, such as
  // the querier's pending list.
  virtual ~Counted() = default;

 private:
  uint32_t refs_ = 0;
};

class FakeQuerier final : public Counted<IVXFileQuerier> {
 public:
  HRESULT Init() override {
    Journal("querier Init");
    return kOk;
  }
  HRESULT UnInit() override {
    Journal("querier UnInit");
    return kOk;
  }
  HRESULT Stop() override {
    Journal("querier Stop");
    return kOk;
  }
  HRESULT StartScan(IVXMultiFileQuerierCallback* callback) override {
    callback_ = callback;
    // Read anew for each scan, so a table changed between two scans takes effect.
    table_ = Table();
    pending_.clear();
    return kOk;
  }
  // Stores the pointers and answers nothing yet. The path text is not copied, so it must stay
  // valid until EndScan has reported it.
  HRESULT QueryFile(const WCHAR* path, void* context) override {
    Journal("query " + BaseName(Narrow(path)));
    pending_.push_back({path, context});
    return kOk;
  }
  HRESULT EndScan(uint32_t) override {
    for (const auto& [path, context] : pending_) {
      VXEngineResult result{};
      result.size = sizeof result;
      // A name missing from the table gets an empty answer here and so ends as undecided, status
      // 0.
      const std::string answer = table_[BaseName(Narrow(path))];
      result.status = answer == "black" ? kStatusBlack : answer == "clean" ? kStatusClean : kStatusUndecided;
      if (answer == "black") {
        // A full 64-unit name without a terminator: the detector must cut it.
        for (WCHAR& unit : result.name) unit = u'V';
      }
      result.flag = answer == "black" ? 1 : 0;
      callback_->OnFileResult(path, &result, context);
    }
    pending_.clear();
    return kOk;
  }

 private:
  IVXMultiFileQuerierCallback* callback_ = nullptr;
  std::map<std::string, std::string> table_;
  std::vector<std::pair<const WCHAR*, void*>> pending_;
};

class FakeCache final : public Counted<IVXFileCache> {
 public:
  HRESULT Init() override {
    Journal("cache Init");
    return kOk;
  }
  HRESULT UnInit() override {
    Journal("cache UnInit");
    return kOk;
  }
  HRESULT AddBlackFile(const WCHAR* path, uint32_t level, const WCHAR* virusName) override {
    Journal("black " + BaseName(Narrow(path)) + " " + std::to_string(level) + " " + Narrow(virusName));
    return kOk;
  }
  HRESULT EndDetect() override {
    Journal("cache EndDetect");
    return kOk;
  }
};

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT VXEngInitialize(const VXEngInitParam* param) {
  Journal("initialize " + std::to_string(param ? param->size : 0));
  return Table().contains("init-fails") ? kFail : kOk;
}

extern "C" __attribute__((visibility("default"))) HRESULT VXEngUninitialize() {
  Journal("uninitialize");
  return kOk;
}

extern "C" __attribute__((visibility("default"))) HRESULT VXEngCreateObject(const GUID* iid, void** out, uint32_t) {
  IUnknown* object = nullptr;
  if (SameGuid(*iid, IID_IVXFileQuerier)) object = new FakeQuerier();
  if (SameGuid(*iid, IID_IVXFileCache)) object = new FakeCache();
  // An iid that matches neither class has left object null, and out is not touched.
  if (!object) return kNoInterface;
  return object->QueryInterface(*iid, out);
}
