// Lazily created process singletons, destroyed at exit; a use after destruction is an error.
#pragma once

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <type_traits>

// T may keep its constructor private and befriend ::ZSingleton<T> (qualified, so that a class in
// a namespace names this template).
template <typename T>
class ZSingleton {
 public:
  // Throws std::logic_error("Dead Reference Detected") when called after the exit-time
  // destruction, so a late user fails loudly instead of getting a fresh, never-destroyed object.
  static T* Instance() {
    T* p = instance_.load(std::memory_order_acquire);
    if (p) return p;
    std::lock_guard<std::mutex> guard(lock_);
    p = instance_.load(std::memory_order_relaxed);
    if (p) return p;
    if (destroyed_) throw std::logic_error("Dead Reference Detected");
    p = new T();
    instance_.store(p, std::memory_order_release);
    destroyed_ = false;
    std::atexit(&Destroy);
    return p;
  }

 private:
  static void Destroy() {
    delete instance_.exchange(nullptr);
    destroyed_ = true;
  }
  // Constant-initialised, so it exists before any static initialiser runs (class registrations
  // reach the class map's singleton during static initialisation, in an order nobody controls),
  // and trivially destructible, so it is still there when a late Instance call must report the
  // dead reference, and nothing of it is left behind when the module is unloaded.
  static_assert(std::is_trivially_destructible_v<std::mutex>);
  static constinit inline std::mutex lock_;

  static constinit inline std::atomic<T*> instance_{nullptr};
  static constinit inline bool destroyed_ = false;
};
