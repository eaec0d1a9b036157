/*
 * Finds a creator by id in one of two row tables and calls it. Both tables hang off one atomic
 * pointer, so an install swaps them together, and while it is null each lookup sees an empty span
 * and gives its not-found code.
 */
#include "com/object_factory.h"

#include <atomic>

#include "com/call_guard.h"
#include "platform/guid.h"
#include "platform/hresult.h"

namespace {

constinit std::atomic<const FactoryTables*> installedTables{nullptr};

HRESULT CreateFromRows(std::span<const FactoryRow> rows, REFIID iid, void** out, HRESULT unknown) {
  for (const FactoryRow& row : rows) {
    // The first matching row wins, and the creator's own result goes back unchanged.
    if (IsEqualGUID(row.id, iid)) return row.creator(iid, out);
  }
  return unknown;
}

std::span<const FactoryRow> ComponentRows() {
  const FactoryTables* tables = installedTables.load(std::memory_order_acquire);
  return tables ? tables->components : std::span<const FactoryRow>();
}

std::span<const FactoryRow> HelperObjectRows() {
  const FactoryTables* tables = installedTables.load(std::memory_order_acquire);
  return tables ? tables->helperObjects : std::span<const FactoryRow>();
}

}  // namespace

const FactoryTables* InstallFactoryTables(const FactoryTables* tables) noexcept {
  // Release publishes the tables' contents to the acquire loads above.
  return installedTables.exchange(tables, std::memory_order_acq_rel);
}

HRESULT CreateComponent(REFIID iid, void** out) {
  if (!out) return E_INVALIDARG;
  return GuardCall("CreateComponent", [&] { return CreateFromRows(ComponentRows(), iid, out, E_NOTIMPL); });
}

HRESULT CreateHelperObject(REFCLSID id, void** out) {
  if (!out) return E_INVALIDARG;
  return GuardCall("CreateHelperObject", [&] { return CreateFromRows(HelperObjectRows(), id, out, E_NOINTERFACE); });
}
