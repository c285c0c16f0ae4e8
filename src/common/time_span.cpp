/*
 * Converts between floating-point seconds and the seconds-and-nanoseconds pair, and adds and
 * subtracts such pairs. Results out of range stop at zero or the maximum instead of wrapping, and
 * `nanos` stays below one second.
 */
#include "common/time_span.h"

#include <cmath>

namespace qv {

TimeSpan TimeSpan::from_secs_f64(double seconds) {
    if (!(seconds > 0.0)) return {};  // negative, zero and NaN
    // 2^64 is exactly representable; anything at or above it saturates.
    if (seconds >= 18446744073709551616.0) return max();
    double whole = std::floor(seconds);
    auto s = static_cast<std::uint64_t>(whole);
    double frac = seconds - whole;
    auto ns = static_cast<std::uint64_t>(std::llround(frac * 1e9));
    // Rounding can reach a full second: 1.9999999999 gives 1,000,000,000 ns, which is carried to
    // make 2 s.
    if (ns >= kNanosPerSec) {
        if (s == UINT64_MAX) return max();
        ++s;
        ns -= kNanosPerSec;
    }
    return {s, static_cast<std::uint32_t>(ns)};
}

std::uint64_t TimeSpan::as_nanos_saturating() const {
    // Leaves room for the largest `nanos`, so the sum below cannot overflow.
    constexpr std::uint64_t limit = (UINT64_MAX - (kNanosPerSec - 1)) / kNanosPerSec;
    if (secs > limit) return UINT64_MAX;
    return secs * kNanosPerSec + nanos;
}

TimeSpan TimeSpan::saturating_sub(TimeSpan other) const {
    if (*this <= other) return {};
    TimeSpan r{secs - other.secs, 0};
    if (nanos >= other.nanos) {
        r.nanos = nanos - other.nanos;
    } else {
        // The borrow cannot underflow: with fewer nanoseconds but a larger span, `secs` exceeds
        // `other.secs`.
        --r.secs;
        r.nanos = nanos + kNanosPerSec - other.nanos;
    }
    return r;
}

TimeSpan TimeSpan::saturating_add(TimeSpan other) const {
    std::uint64_t s = secs + other.secs;
    // An unsigned sum that wrapped is smaller than its operand.
    if (s < secs) return max();
    std::uint32_t n = nanos + other.nanos;
    if (n >= kNanosPerSec) {
        n -= kNanosPerSec;
        if (s == UINT64_MAX) return max();
        ++s;
    }
    return {s, n};
}

}  // namespace qv
