// Chaining results: what std::expected's monadic members (and_then, transform) do in C++23, as
// free functions, since the standard library of g++ 12 does not have those members yet. When it
// does, `andThen(r, f)` becomes `r.and_then(f)` and `mapValue(r, f)` becomes `r.transform(f)`.
#pragma once

#include <expected>
#include <functional>
#include <type_traits>
#include <utility>

#include "base/result.hpp"

namespace tallyvane {

/// `f(*r)` when `r` holds a value (`f()` when it is a Status), else `r`'s error as what `f`
/// returns (a Result or a Status with the same error type).
template <class R, class F>
auto andThen(R&& r, F&& f) {
  if constexpr (std::is_void_v<typename std::remove_cvref_t<R>::value_type>) {
    using Out = std::remove_cvref_t<std::invoke_result_t<F>>;
    if (!r) return Out(std::unexpected(std::forward<R>(r).error()));
    return Out(std::invoke(std::forward<F>(f)));
  } else {
    using Out = std::remove_cvref_t<std::invoke_result_t<F, decltype(*std::forward<R>(r))>>;
    if (!r) return Out(std::unexpected(std::forward<R>(r).error()));
    return Out(std::invoke(std::forward<F>(f), *std::forward<R>(r)));
  }
}

/// `f(*r)` as the value of a Result when `r` holds a value, else `r`'s error.
template <class R, class F>
auto mapValue(R&& r, F&& f) {
  using Value = std::remove_cvref_t<std::invoke_result_t<F, decltype(*std::forward<R>(r))>>;
  using Out = std::expected<Value, typename std::remove_cvref_t<R>::error_type>;
  if (!r) return Out(std::unexpected(std::forward<R>(r).error()));
  return Out(std::invoke(std::forward<F>(f), *std::forward<R>(r)));
}

}  // namespace tallyvane
