#pragma once
// The fixed facts of every distribution kind: names, accepted kind texts, parameter keys
// with their labels and defaults. Internal to the dist module's sources.

#include <array>
#include <cmath>
#include <optional>
#include <string_view>

#include "sim/dist.h"

namespace sim::dist::table {

struct Param {
  std::string_view key;
  std::string_view label;
  std::optional<double> fallback;  // the value taken when the key is absent
};

struct KindInfo {
  Kind kind;
  std::string_view display;
  std::string_view canonical;
  std::array<std::string_view, 3> accepted;  // normal forms; empty entries unused
  std::array<Param, 4> params;               // the scalar parameters, in declared order
  int count;                                 // how many of `params` are used
  std::string_view list_key;                 // "weights" or "values" for the list kinds
};

// Indexed by the kind's number (Truncated excluded).
const std::array<KindInfo, KIND_COUNT>& kinds();
inline const KindInfo& info(Kind k) { return kinds()[static_cast<std::size_t>(k)]; }

// The scalar parameters of a kind with scalar fields, in declared order.
template <class T>
constexpr std::size_t arity() {
  if constexpr (
      requires {
        T{0.0, 0.0, 0.0, 0.0};
      } &&
      !requires {
        T{0.0, 0.0, 0.0, 0.0, 0.0};
      })
    return 4;
  if constexpr (requires { T{0.0, 0.0, 0.0}; }) return 3;
  if constexpr (requires { T{0.0, 0.0}; }) return 2;
  return 1;
}

template <class T>
std::array<double, 4> values_of(const T& d) {
  constexpr std::size_t n = arity<T>();
  if constexpr (n == 1) {
    const auto& [a] = d;
    return {a, 0, 0, 0};
  } else if constexpr (n == 2) {
    const auto& [a, b] = d;
    return {a, b, 0, 0};
  } else if constexpr (n == 3) {
    const auto& [a, b, c] = d;
    return {a, b, c, 0};
  } else {
    const auto& [a, b, c, e] = d;
    return {a, b, c, e};
  }
}

template <class T>
T from_values(const std::array<double, 4>& v) {
  constexpr std::size_t n = arity<T>();
  if constexpr (n == 1) return T{v[0]};
  if constexpr (n == 2) return T{v[0], v[1]};
  if constexpr (n == 3) return T{v[0], v[1], v[2]};
  if constexpr (n == 4) return T{v[0], v[1], v[2], v[3]};
}

// True for the kinds whose every field is a number.
template <class T>
inline constexpr bool is_scalar_kind =
    !std::is_same_v<T, Discrete> && !std::is_same_v<T, Histogram> && !std::is_same_v<T, Cumulative> &&
    !std::is_same_v<T, Resample> && !std::is_same_v<T, Truncated>;

inline bool is_whole(double v) { return v - std::trunc(v) == 0; }

}  // namespace sim::dist::table
