// Round and Trunc as the system uses them, and saturating conversions.
//
// Round is to nearest with ties to even; Trunc is toward zero. They are not
// interchangeable and neither is std::round (which rounds ties away from zero).
// A double that does not fit the target integer is clamped, and NaN becomes 0,
// because casting an out-of-range double to an integer is undefined behaviour.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace qx {

// Clamps a double into the range of integer type I and converts; NaN -> 0.
template <typename I>
constexpr I SaturateCast(double v) noexcept {
  static_assert(std::is_integral_v<I>);
  if (!(v == v)) return 0;  // NaN
  constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
  // The maximum of a 64-bit type is not representable; compare with the next power of two.
  constexpr double hiExclusive = static_cast<double>(std::numeric_limits<I>::max() / 2 + 1) * 2.0;
  if (v <= lo) return std::numeric_limits<I>::min();
  if (v >= hiExclusive) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

// Round: nearest, ties to even (the default floating-point rounding mode).
inline int32_t Round(double v) noexcept { return SaturateCast<int32_t>(std::nearbyint(v)); }
inline int64_t Round64(double v) noexcept { return SaturateCast<int64_t>(std::nearbyint(v)); }

// Trunc: toward zero.
inline int32_t Trunc(double v) noexcept { return SaturateCast<int32_t>(std::trunc(v)); }
inline int64_t Trunc64(double v) noexcept { return SaturateCast<int64_t>(std::trunc(v)); }

// Clamps v into [lo, hi]; NaN -> lo.
inline double ClampD(double v, double lo, double hi) noexcept {
  if (!(v == v)) return lo;
  return v < lo ? lo : (v > hi ? hi : v);
}

template <typename T>
constexpr T Clamp(T v, T lo, T hi) noexcept {
  return v < lo ? lo : (v > hi ? hi : v);
}

// A byte from a double meant to lie in 0..255, truncated (NaN -> 0).
inline uint8_t TruncToByte(double v) noexcept {
  return static_cast<uint8_t>(Trunc(ClampD(v, 0.0, 255.0)));
}

}  // namespace qx
