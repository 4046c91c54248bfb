#pragma once
// A value behind one mutex that remembers whether a holder failed inside.
//
// std::mutex has no notion of a holder that died half-way through changing
// the value. Here a function that leaves `lock` by an exception marks the
// guard poisoned: the value may be inconsistent, so every later `lock` is
// refused with an error instead of exposing it. Callers decide what a refusal
// means (an audio callback drops its samples; the recording loop stops).

#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "util/result.hpp"

namespace plinthora {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
 public:
  template <class... A>
  explicit Guarded(std::in_place_t, A&&... args) : value_(std::forward<A>(args)...) {}
  Guarded() : value_() {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs f(value) with the mutex held and gives back what f returns, or the
  // error kPoisonedLock without running f when an earlier holder failed.
  // An exception from f poisons the guard and is rethrown.
  template <class F>
  auto lock(F&& f) -> Result<std::invoke_result_t<F, T&>> {
    using R = std::invoke_result_t<F, T&>;
    static_assert(!std::is_reference_v<R>, "return a value: a reference would outlive the lock");
    std::lock_guard<std::mutex> hold(mu_);
    if (poisoned_) return err(std::string(kPoisonedLock));
    try {
      if constexpr (std::is_void_v<R>) {
        std::invoke(std::forward<F>(f), value_);
        return {};
      } else {
        return std::invoke(std::forward<F>(f), value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  bool poisoned() const {
    std::lock_guard<std::mutex> hold(mu_);
    return poisoned_;
  }

 private:
  mutable std::mutex mu_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace plinthora
