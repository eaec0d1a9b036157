// Replacing the interface pointer a holder keeps: the new one is AddRef'd before the old one is
// released, so assigning the pointer already held is safe.
#pragma once

#include "platform/ref_ptr.h"

// Stores itf in *holder and returns it; a NULL holder gives NULL.
template <typename T>
T* AssignInterface(T** holder, T* itf) {
  if (!holder) return nullptr;
  if (itf) itf->AddRef();
  if (T* old = *holder) old->Release();
  *holder = itf;
  return itf;
}

template <typename T>
T* AssignInterfaceHolder(ZRefPtr<T>* holder, T* itf) {
  if (!holder) return nullptr;
  *holder = ZRefPtr<T>(itf);
  return itf;
}
