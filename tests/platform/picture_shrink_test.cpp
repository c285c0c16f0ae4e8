// The shrink to the card's size: the size shown (never smaller than a shrink by a whole factor
// gave), and the box filter's arithmetic over rows as they come: fractional edges, colours
// weighted by alpha, rows either way up, against a plain area average in floating point.
#include "platform/picture_shrink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace qv::platform {
namespace {

using Pixels = std::vector<std::uint8_t>;

TEST(ShrunkSize, TheLargerSideToTheLimitTheOtherInProportionRoundedUp) {
    struct Case {
        int w, h, largest, ow, oh;
    };
    // The rounding up is what the thin pictures test. 1100 x 40 scales its short side to 40 * 512
    // / 1100 = 18.6, so 19, and 4097 x 10 gives 1.25, so 2. Rounding up also keeps a one-pixel
    // side from becoming 0. A picture already within the limit keeps its size, and a limit of 0
    // means no limit.
    const Case cases[] = {
        {4096, 4096, 512, 512, 512}, {3000, 3000, 512, 512, 512}, {1100, 40, 512, 512, 19},
        {40, 1100, 512, 19, 512},    {513, 1, 512, 512, 1},       {4097, 10, 512, 512, 2},
        {2048, 5, 512, 512, 2},      {5000, 1, 512, 512, 1},      {512, 300, 512, 512, 300},
        {16, 8, 512, 16, 8},         {700, 700, 0, 700, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
        EXPECT_EQ(shrunk_size(c.w, c.h, c.largest), (PictureSize{c.ow, c.oh}));
    }
    // Never smaller than the smallest whole factor that brings both sides within the limit gave.
    for (int w = 513; w <= 4096; w += 37)
        for (int h = 1; h <= 4096; h += 53) {
            // The whole factor is the larger side over 512, rounded up: 550 x 100 gives (550 +
            // 511) / 512 = 2, hence 275 x 50, while shrunk_size must give at least that and
            // exactly 512 on the larger side. Widths start at 513 so that no picture in the loop
            // already fits.
            const int k = (std::max(w, h) + 511) / 512;
            const PictureSize s = shrunk_size(w, h, 512);
            ASSERT_EQ(std::max(s.width, s.height), 512) << w << " x " << h;
            ASSERT_GE(s.width, (w + k - 1) / k) << w << " x " << h;
            ASSERT_GE(s.height, (h + k - 1) / k) << w << " x " << h;
        }
}

// Rows pushed top first (or bottom first), through a budget nothing comes near.
DecodedImage shrink(PictureSize from, PictureSize to, const Pixels& rgba, bool opaque, bool bottom_up = false) {
    // The shrinker reports its checks to this object, so it is declared first and outlives the
    // shrinker.
    CpuBudget budget(1000.0);
    BoxShrink s(from, to, opaque, bottom_up, budget);
    const std::size_t row = static_cast<std::size_t>(from.width) * 4;
    for (int i = 0; i < from.height; ++i) {
        // With three rows and bottom_up the rows go in as 2, 1, 0. The result still has to be top
        // row first, which lets callers compare both orders with the same expected bytes.
        const int y = bottom_up ? from.height - 1 - i : i;
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void and
        // this one returns the picture.
        EXPECT_TRUE(s.push_row(&rgba[static_cast<std::size_t>(y) * row]));
    }
    EXPECT_TRUE(s.complete());
    return s.take();
}

Pixels px(std::initializer_list<std::array<std::uint8_t, 4>> pixels) {
    Pixels out;
    for (const auto& p : pixels) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(BoxShrink, AreasWeightedByAlphaWithFractionalEdges) {
    // The clear pixel carries full green under an alpha of 0, so if its colour leaked into a mean
    // the green byte would show it. R, G and B each fill one channel with a different value, which
    // makes a swapped channel visible too.
    constexpr std::array<std::uint8_t, 4> R = {250, 0, 0, 255}, G = {0, 200, 0, 255}, B = {0, 0, 100, 255},
                                          clear_green = {0, 255, 0, 0};
    struct Case {
        const char* name;
        PictureSize from, to;
        Pixels in;
        Pixels want;
        bool opaque;
    };
    // Expected bytes are worked by hand. In 3 x 1 into 2 x 1 each target covers 1.5 columns: the
    // first gets 250 * 2/3 = 167 red and 200 / 3 = 67 green. One opaque pixel in four keeps its
    // red of 250 but has alpha 255 / 4 = 64. A block with no alpha at all comes out as four zeros,
    // unlike a clear pixel copied at the same size.
    const Case cases[] = {
        {"same size: as it is, clear pixels keep their colour", {2, 1}, {2, 1}, px({R, clear_green}),
         px({R, clear_green}), false},
        {"4 x 2 into 2 x 1: blocks of 2 x 2", {4, 2}, {2, 1}, px({R, R, G, B, R, R, B, G}),
         {250, 0, 0, 255, 0, 100, 50, 255}, true},
        // Column 1 is cut in halves: 2/3 R + 1/3 G, 1/3 G + 2/3 B.
        {"3 x 1 into 2 x 1", {3, 1}, {2, 1}, px({R, G, B}), {167, 67, 0, 255, 0, 67, 67, 255}, true},
        {"3 x 1 into 2 x 1, alpha read", {3, 1}, {2, 1}, px({R, G, B}), {167, 67, 0, 255, 0, 67, 67, 255}, false},
        {"1 x 3 into 1 x 2: the same down the rows", {1, 3}, {1, 2}, px({R, G, B}),
         {167, 67, 0, 255, 0, 67, 67, 255}, true},
        // 5 columns into 2: column 2 is cut in halves.
        {"5 x 3 into 2 x 1", {5, 3}, {2, 1}, px({R, R, R, G, G, R, R, R, G, G, R, R, R, G, G}),
         {250, 0, 0, 255, 50, 160, 0, 255}, true},
        {"clear pixels lend no colour", {2, 2}, {1, 1}, px({R, clear_green, clear_green, clear_green}),
         {250, 0, 0, 64}, false},
        {"a clear edge half in", {3, 1}, {2, 1}, px({R, clear_green, B}), {250, 0, 0, 170, 0, 0, 100, 170}, false},
        {"a clear block stays clear", {2, 1}, {1, 1}, px({clear_green, clear_green}), {0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool bottom_up : {false, true}) {
            const DecodedImage out = shrink(c.from, c.to, c.in, c.opaque, bottom_up);
            EXPECT_EQ(out.width, c.to.width);
            EXPECT_EQ(out.height, c.to.height);
            EXPECT_EQ(out.rgba, c.want) << (bottom_up ? "bottom row first" : "top row first");
        }
    }
    // A plain picture stays plain at every size: the weights of each pixel add up exactly.
    for (auto [w, h, ow, oh] : {std::array{4096, 4096, 512, 512}, std::array{4097, 10, 512, 2},
                                std::array{513, 1, 512, 1}, std::array{3000, 7, 512, 2}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        // All four bytes are 7, alpha included, and the sizes include uneven ratios such as 4097 /
        // 512. If the weights of a target pixel added up to slightly less than the whole, a value
        // this small could drop to 6.
        const Pixels grey(static_cast<std::size_t>(w) * h * 4, 7);
        for (bool opaque : {true, false}) {
            // Opaque rows' alpha is not read: 255.
            Pixels want(static_cast<std::size_t>(ow) * oh * 4, 7);
            if (opaque)
                for (std::size_t i = 3; i < want.size(); i += 4) want[i] = 255;
            const DecodedImage out = shrink({w, h}, {ow, oh}, grey, opaque);
            EXPECT_EQ(out.rgba, want) << opaque;
        }
    }
}

// The mean of the source area each target pixel covers, colours weighted by alpha, in doubles.
Pixels area_average(PictureSize from, PictureSize to, const Pixels& in) {
    Pixels out;
    // Source columns and rows per target pixel, fractions included: 3 columns into 2 gives 1.5.
    const double sx = static_cast<double>(from.width) / to.width, sy = static_cast<double>(from.height) / to.height;
    for (int oy = 0; oy < to.height; ++oy)
        for (int ox = 0; ox < to.width; ++ox) {
            double sum[4] = {0, 0, 0, 0}, area = 0;
            for (int y = 0; y < from.height; ++y)
                for (int x = 0; x < from.width; ++x) {
                    // Length shared by source column x and the span of target column ox. For 3
                    // into 2, column 1 and target 0 give min(2, 1.5) - max(1, 0) = 0.5. Columns
                    // outside the span give a negative length, which counts as 0.
                    const double wx = std::max(0.0, std::min(x + 1.0, (ox + 1) * sx) - std::max(double(x), ox * sx));
                    const double wy = std::max(0.0, std::min(y + 1.0, (oy + 1) * sy) - std::max(double(y), oy * sy));
                    const double a = wx * wy;
                    if (a == 0) continue;
                    const std::uint8_t* p = &in[(static_cast<std::size_t>(y) * from.width + x) * 4];
                    // Colour is summed times alpha and area, so dividing by the alpha sum below
                    // restores its scale and a clear pixel adds nothing.
                    for (int c = 0; c < 3; ++c) sum[c] += p[c] * p[3] * a;
                    sum[3] += p[3] * a;
                    area += a;
                }
            // A block whose alpha sums to 0 has no colour to average, and dividing would be 0 / 0,
            // so its colour is set to 0. Alpha itself is divided by the area, since clear pixels
            // must lower it.
            for (int c = 0; c < 3; ++c) out.push_back(sum[3] > 0 ? static_cast<std::uint8_t>(std::lround(sum[c] / sum[3])) : 0);
            out.push_back(static_cast<std::uint8_t>(std::lround(sum[3] / area)));
        }
    return out;
}

TEST(BoxShrink, MatchesAPlainAreaAverage) {
    // A fixed seed and unsigned arithmetic, which wraps by definition, give the same pictures on
    // each run, so a failing round can be repeated. The low bits of such a generator repeat
    // quickly, so they are shifted out.
    unsigned state = 12345;
    const auto next = [&](unsigned n) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % n;
    };
    for (int round = 0; round < 60; ++round) {
        // Sides run from 1 to 40 and the target is drawn from 1 up to the source side, so nothing
        // is enlarged. Braces fix the order in which the numbers are drawn.
        const PictureSize from{1 + static_cast<int>(next(40)), 1 + static_cast<int>(next(40))};
        const PictureSize to{1 + static_cast<int>(next(static_cast<unsigned>(from.width))),
                             1 + static_cast<int>(next(static_cast<unsigned>(from.height)))};
        SCOPED_TRACE(std::to_string(from.width) + " x " + std::to_string(from.height) + " into " +
                     std::to_string(to.width) + " x " + std::to_string(to.height));
        Pixels in(static_cast<std::size_t>(from.width) * from.height * 4);
        // About a third of the pixels, or slightly more, get alpha 0, so the weighting by alpha
        // matters in most blocks. The draw out of 3 happens for alpha bytes alone.
        for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i % 4 == 3 && next(3) == 0 ? 0 : next(256));
        const Pixels want = area_average(from, to, in);
        const DecodedImage got = shrink(from, to, in, false);
        ASSERT_EQ(got.rgba.size(), want.size());
        // A difference of 1 is allowed because the two computations may round a value near a half
        // to different sides.
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_LE(std::abs(int(got.rgba[i]) - int(want[i])), 1) << "byte " << i;
    }
}

TEST(BoxShrink, EachRowIsACheckOfTheBudget) {
    // With no time to spend, the first check already fails: the push is refused, the budget
    // remembers the point where it gave up, and the picture stays incomplete.
    CpuBudget spent(0.0);
    BoxShrink s({8, 8}, {2, 2}, true, false, spent);
    const Pixels row(8 * 4, 9);
    EXPECT_FALSE(s.push_row(row.data()));
    EXPECT_EQ(spent.given_up_at(), BudgetPoint::ShrinkRow);
    EXPECT_FALSE(s.complete());

    CpuBudget plenty(1000.0);
    BoxShrink t({8, 8}, {2, 2}, true, false, plenty);
    for (int y = 0; y < 8; ++y) EXPECT_TRUE(t.push_row(row.data()));
    // The ninth row of an eight-row picture is turned down before the budget is asked, which is
    // why the count below stays at 8.
    EXPECT_FALSE(t.push_row(row.data())) << "no row past the last";
    EXPECT_EQ(plenty.checks(BudgetPoint::ShrinkRow), 8u);
}

}  // namespace
}  // namespace qv::platform
