/*
 * Checks the numeric helpers at their edges: time spans held as seconds plus nanoseconds, float
 * functions that handle NaN, and a 64-bit FNV-1a hash. Span conversion and arithmetic are expected
 * to stop at zero or at the maximum instead of wrapping.
 */
#include "common/fnv1a.h"
#include "common/float_math.h"
#include "common/time_span.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qv {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TimeSpan, FromSecondsSaturates) {
    struct Case {
        double in;
        TimeSpan want;
    } cases[] = {
        {0.0, {0, 0}},
        {-0.0, {0, 0}},
        {-1.5, {0, 0}},
        {kNaN, {0, 0}},
        {-kInf, {0, 0}},
        {1.5, {1, 500'000'000}},
        {240.0, {240, 0}},
        {0.999'999'999'9, {1, 0}},  // rounding carries into the seconds
        {1e30, TimeSpan::max()},
        {kInf, TimeSpan::max()},
        {18446744073709551616.0, TimeSpan::max()},
    };
    for (const auto& c : cases) {
        // NaN and negative input, minus infinity included, give zero; input too large to hold
        // gives the maximum.
        TimeSpan got = TimeSpan::from_secs_f64(c.in);
        EXPECT_EQ(got.secs, c.want.secs) << c.in;
        EXPECT_EQ(got.nanos, c.want.nanos) << c.in;
    }
}

TEST(TimeSpan, ArithmeticSaturatesAndConverts) {
    TimeSpan a{3, 200'000'000}, b{1, 700'000'000};
    // 3.2 s less 1.7 s has to borrow: 200,000,000 - 700,000,000 nanoseconds is below zero, so one
    // second is taken over and 1 s 500,000,000 ns remains.
    EXPECT_EQ(a.saturating_sub(b), (TimeSpan{1, 500'000'000}));
    EXPECT_EQ(b.saturating_sub(a), TimeSpan{});
    EXPECT_EQ(a.saturating_add(b), (TimeSpan{4, 900'000'000}));
    EXPECT_EQ(TimeSpan::max().saturating_add(b), TimeSpan::max());
    EXPECT_EQ(TimeSpan::max().as_nanos_saturating(), UINT64_MAX);
    EXPECT_EQ(a.as_nanos_saturating(), 3'200'000'000ull);
    EXPECT_DOUBLE_EQ(a.as_secs_f64(), 3.2);
    EXPECT_EQ(TimeSpan::from_nanos(1'500'000'001ull), (TimeSpan{1, 500'000'001}));
    EXPECT_LT(b, a);
}

TEST(FloatMath, NaNAwareMinMaxClamp) {
    EXPECT_EQ(nan_min(1.0, kNaN), 1.0);
    EXPECT_EQ(nan_min(kNaN, 2.0), 2.0);
    EXPECT_EQ(nan_max(kNaN, 2.0), 2.0);
    EXPECT_EQ(nan_max(3.0, 2.0), 3.0);
    EXPECT_EQ(nan_min(3.0f, 2.0f), 2.0f);
    // Min and max skip a NaN and return the other operand, but clamp passes it through.
    EXPECT_TRUE(std::isnan(nan_clamp(kNaN, 0.0, 1.0)));
    EXPECT_EQ(nan_clamp(-5.0, 0.0, 1.0), 0.0);
    EXPECT_EQ(nan_clamp(5.0, 0.0, 1.0), 1.0);
    EXPECT_EQ(nan_clamp(kInf, 0.0, 1.0), 1.0);
}

TEST(Fnv1a, KnownVectors) {
    // With no bytes to mix in, the hash is still its starting value.
    EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ull);
}

}  // namespace
}  // namespace qv
