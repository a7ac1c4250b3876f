/*
 * Checks at compile time and run time that every float reachable in a record is finite. It walks
 * the record recursively: plain floats, optionals, anything with an `entries` list, and records
 * exposing `fields()` member pointers.
 */
#pragma once
// given_floats_finite, for board.h.

#include <cmath>
#include <optional>
#include <tuple>
#include <type_traits>

namespace kx_devices::pump::peristaltic::types::board {

namespace detail {
template <class V>
bool finite_value(const V& value) {
  if constexpr (std::is_floating_point_v<V>) {
    return std::isfinite(value);
  } else if constexpr (requires { value.has_value(); *value; }) {
    return !value.has_value() || finite_value(*value);
  } else if constexpr (requires { value.entries; }) {
    for (const auto& entry : value.entries) {
      if (!finite_value(entry)) return false;
    }
    return true;
  } else if constexpr (requires { V::fields(); }) {
    // Folds over the record's member pointers; `&&` stops at the first non-finite field.
    return std::apply([&](const auto&... field) { return (finite_value(value.*(field.member)) && ...); }, V::fields());
  } else {
    // Integers, strings and any other type carry no float to check, so they pass.
    return true;
  }
}
}  // namespace detail

template <class T>
bool given_floats_finite(const T& record) {
  return detail::finite_value(record);
}

}  // namespace kx_devices::pump::peristaltic::types::board
