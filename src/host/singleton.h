// Lazily created process singletons, destroyed at exit; a use after destruction is an error.
#pragma once

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

// T may keep its constructor private and befriend ZSingleton<T>.
template <typename T>
class ZSingleton {
 public:
  // Throws std::logic_error("Dead Reference Detected") when called after the exit-time
  // destruction, so a late user fails loudly instead of getting a fresh, never-destroyed object.
  static T* Instance() {
    T* p = instance_.load(std::memory_order_acquire);
    if (p) return p;
    std::lock_guard<std::recursive_mutex> guard(Lock());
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
  // Created on first use rather than by a static initialiser, because class registrations reach
  // the class map's singleton during static initialisation in an order nobody controls. The lock
  // is never deleted: a late Instance call must still find it to report the dead reference.
  static std::recursive_mutex& Lock() {
    static std::recursive_mutex* lock = new std::recursive_mutex();
    return *lock;
  }

  static constinit inline std::atomic<T*> instance_{nullptr};
  static constinit inline bool destroyed_ = false;
};
