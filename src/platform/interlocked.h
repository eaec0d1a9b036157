// Interlocked operations on plain 32- and 64-bit integers (sequentially consistent). Each returns
// what its Windows namesake returns: the new value for Increment and Decrement, the previous value
// for Exchange, ExchangeAdd and CompareExchange.
#pragma once

#include <atomic>
#include <concepts>

template <std::integral T>
T InterlockedIncrement(T* target) {
  return std::atomic_ref<T>(*target).fetch_add(1) + 1;
}

template <std::integral T>
T InterlockedDecrement(T* target) {
  return std::atomic_ref<T>(*target).fetch_sub(1) - 1;
}

template <std::integral T>
T InterlockedExchange(T* target, T value) {
  return std::atomic_ref<T>(*target).exchange(value);
}

template <std::integral T>
T InterlockedExchangeAdd(T* target, T addend) {
  return std::atomic_ref<T>(*target).fetch_add(addend);
}

// Stores exchange when *target equals comparand.
template <std::integral T>
T InterlockedCompareExchange(T* target, T exchange, T comparand) {
  std::atomic_ref<T>(*target).compare_exchange_strong(comparand, exchange);
  return comparand;
}
