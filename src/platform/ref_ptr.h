// The one holder of interface references: AddRef on copy, Release on reset and destruction.
#pragma once

#include <utility>

template <typename T>
class ZRefPtr {
 public:
  ZRefPtr() = default;
  ZRefPtr(std::nullptr_t) {}
  // Takes a new reference to p.
  explicit ZRefPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  ZRefPtr(const ZRefPtr& other) : ZRefPtr(other.p_) {}
  ZRefPtr(ZRefPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~ZRefPtr() { reset(); }

  ZRefPtr& operator=(const ZRefPtr& other) {
    ZRefPtr(other).swap(*this);
    return *this;
  }
  ZRefPtr& operator=(ZRefPtr&& other) noexcept {
    ZRefPtr(std::move(other)).swap(*this);
    return *this;
  }

  // Adopts a reference the caller already owns (the out value of QueryInterface or a creator).
  static ZRefPtr Adopt(T* p) {
    ZRefPtr r;
    r.p_ = p;
    return r;
  }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // For out-parameters: releases the current reference and hands out the slot to fill.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  // Hands the reference to the caller.
  T* detach() { return std::exchange(p_, nullptr); }
  void swap(ZRefPtr& other) noexcept { std::swap(p_, other.p_); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};
