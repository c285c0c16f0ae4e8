#pragma once
// A non-negative span of time: whole seconds and nanoseconds (0..999,999,999).

#include <compare>
#include <cstdint>

namespace qv {

struct TimeSpan {
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;

    static constexpr std::uint32_t kNanosPerSec = 1'000'000'000u;

    static constexpr TimeSpan max() { return {UINT64_MAX, kNanosPerSec - 1}; }
    static constexpr TimeSpan from_nanos(std::uint64_t ns) {
        return {ns / kNanosPerSec, static_cast<std::uint32_t>(ns % kNanosPerSec)};
    }
    static constexpr TimeSpan from_millis(std::uint64_t ms) { return from_nanos(ms * 1'000'000u); }

    // Saturating: negative or NaN gives 0, too large (or +inf) gives max().
    static TimeSpan from_secs_f64(double seconds);
    static TimeSpan from_secs_f32(float seconds) { return from_secs_f64(static_cast<double>(seconds)); }

    double as_secs_f64() const { return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9; }
    float as_secs_f32() const { return static_cast<float>(as_secs_f64()); }
    // Saturates at UINT64_MAX.
    std::uint64_t as_nanos_saturating() const;

    TimeSpan saturating_sub(TimeSpan other) const;
    TimeSpan saturating_add(TimeSpan other) const;

    friend constexpr auto operator<=>(const TimeSpan&, const TimeSpan&) = default;
};

}  // namespace qv
