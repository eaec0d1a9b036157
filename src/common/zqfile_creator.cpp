/*
 * Builds unopened streams and hands them over through detach, so the caller ends up owning the
 * result. On failed allocation the output stays null and E_OUTOFMEMORY is returned.
 */
#include "common/zqfile_creator.h"

#include <new>

#include "common/cached_file.h"
#include "common/safe_zqfile.h"
#include "common/zqwin32_file.h"
#include "platform/ref_ptr.h"

namespace {

template <typename T>
ZRefPtr<T> MakeStream() {
  // A failed allocation gives a null pointer instead of an exception, which is what CreateInstance
  // tests for.
  return ZRefPtr<T>(new (std::nothrow) T());
}

}  // namespace

HRESULT ZQfileCreator::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_INVALIDARG;
  return QueryInterfaceFrom(this, iid, out, {{&IID_IZQfileCreator, this}});
}

HRESULT ZQfileCreator::CreateInstance(uint32_t type, IZQFile** out, uint32_t reserved) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (type == ZQFILE_TYPE_PLAIN) {
    ZRefPtr<ZQWin32File> plain = MakeStream<ZQWin32File>();
    if (!plain) return E_OUTOFMEMORY;
    *out = plain.detach();
    return S_OK;
  }
  ZRefPtr<Safe_ZQFile> routed = MakeStream<Safe_ZQFile>();
  ZRefPtr<ZQCachedFile> cached = MakeStream<ZQCachedFile>();
  // Tested together, so that if just one allocation fails its partner is released by its ref
  // pointer on return.
  if (!routed || !cached) return E_OUTOFMEMORY;
  cached->Attach(routed.get(), 0, 0, 0);
  *out = cached.detach();
  return S_OK;
}
