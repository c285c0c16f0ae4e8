#pragma once
// Minimum, maximum and clamp with defined behaviour for values that are not numbers:
// min/max ignore a NaN operand (the other one wins); clamp keeps a NaN input as NaN.

#include <cmath>

namespace qv {

template <class F>
constexpr F nan_min(F a, F b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return b < a ? b : a;
}

template <class F>
constexpr F nan_max(F a, F b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return a < b ? b : a;
}

template <class F>
constexpr F nan_clamp(F x, F lo, F hi) {
    if (std::isnan(x)) return x;
    if (x < lo) return lo;
    if (x > hi) return hi;
    return x;
}

}  // namespace qv
