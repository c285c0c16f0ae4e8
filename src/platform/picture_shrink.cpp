#include "platform/picture_shrink.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>

namespace qv::platform {

// The opaque rows' red and blue are summed as the bytes of one little-endian word.
static_assert(std::endian::native == std::endian::little);

PictureSize shrunk_size(int width, int height, int largest) {
    if (largest < 1 || (width <= largest && height <= largest)) return {width, height};
    const auto scaled = [largest](int side, int longer) {
        const std::int64_t s = (static_cast<std::int64_t>(side) * largest + longer - 1) / longer;
        return static_cast<int>(std::max<std::int64_t>(s, 1));
    };
    if (width >= height) return {largest, scaled(height, width)};
    return {scaled(width, height), largest};
}

// Distances are counted in units where a source column is as wide as the target (`target`
// units) and a target column as wide as the source (`source` units): every edge falls on a
// whole unit, so the weights are exact integers and each target pixel's weights add up to
// source width x source height.
BoxShrink::BoxShrink(PictureSize source, PictureSize target, bool opaque, bool bottom_up, CpuBudget& budget)
    : source_(source),
      target_{std::clamp(target.width, 1, std::max(source.width, 1)),
              std::clamp(target.height, 1, std::max(source.height, 1))},
      opaque_(opaque),
      bottom_up_(bottom_up),
      identity_(target_ == source_),
      budget_(budget) {
    out_.width = target_.width;
    out_.height = target_.height;
    out_.rgba.resize(static_cast<std::size_t>(target_.width) * static_cast<std::size_t>(target_.height) * 4);
    if (identity_) return;
    const auto sw = static_cast<std::uint32_t>(source_.width), tw = static_cast<std::uint32_t>(target_.width);
    columns_.resize(tw);
    for (std::uint32_t o = 0; o < tw; ++o) {
        const std::uint32_t left = o * sw, right = (o + 1) * sw;
        Column& c = columns_[o];
        c.begin = (left + tw - 1) / tw;
        c.end = right / tw;
        c.edge = c.end;
        c.edge_weight = right - c.end * tw;
    }
    row_sums_.resize(static_cast<std::size_t>(tw) * 4);
    current_.assign(row_sums_.size(), 0);
    next_.assign(row_sums_.size(), 0);
}

void BoxShrink::sum_row(const std::uint8_t* rgba) noexcept {
    // Sums are kept in separate variables rather than an array: written one by one and read back
    // together, an array stalled on every target column.
    const std::uint32_t tw = static_cast<std::uint32_t>(target_.width);
    // The share of the column cut at the previous target column's right side.
    std::uint32_t carry_r = 0, carry_g = 0, carry_b = 0, carry_a = 0;
    std::uint32_t* out = row_sums_.data();
    for (const Column& c : columns_) {
        std::uint32_t r = 0, g = 0, b = 0, a = 0;
        const std::uint8_t* p = rgba + static_cast<std::size_t>(c.begin) * 4;
        const std::uint8_t* const end = rgba + static_cast<std::size_t>(c.end) * 4;
        if (opaque_) {
            // Red and blue summed together in the 16-bit halves of a word (257 pixels of 255 fill
            // one; a column is far narrower where it matters).
            while (p < end) {
                const std::uint8_t* const stop = std::min(end, p + 257 * 4);
                std::uint32_t red_blue = 0;
                for (; p < stop; p += 4) {
                    std::uint32_t v;
                    std::memcpy(&v, p, 4);
                    red_blue += v & 0x00FF00FFu;
                    g += p[1];
                }
                r += red_blue & 0xFFFFu;
                b += red_blue >> 16;
            }
        } else {
            for (; p < end; p += 4) {
                const std::uint32_t alpha = p[3];
                r += p[0] * alpha;
                g += p[1] * alpha;
                b += p[2] * alpha;
                a += alpha;
            }
        }
        std::uint32_t er = 0, eg = 0, eb = 0, ea = 0;
        if (c.edge_weight != 0) {
            const std::uint8_t* e = rgba + static_cast<std::size_t>(c.edge) * 4;
            ea = opaque_ ? 1 : e[3];
            er = e[0] * ea;
            eg = e[1] * ea;
            eb = e[2] * ea;
        }
        const std::uint32_t in = c.edge_weight, rest = tw - c.edge_weight;
        out[0] = r * tw + carry_r + er * in;
        out[1] = g * tw + carry_g + eg * in;
        out[2] = b * tw + carry_b + eb * in;
        out[3] = a * tw + carry_a + ea * in;
        carry_r = er * rest;
        carry_g = eg * rest;
        carry_b = eb * rest;
        carry_a = ea * rest;
        out += 4;
    }
}

void BoxShrink::add_row(std::uint64_t* into, std::uint64_t weight) noexcept {
    const std::size_t n = row_sums_.size();
    for (std::size_t k = 0; k < n; ++k) into[k] += row_sums_[k] * weight;
}

void BoxShrink::finish_row() noexcept {
    const int y = bottom_up_ ? target_.height - 1 - rows_out_ : rows_out_;
    std::uint8_t* q = &out_.rgba[static_cast<std::size_t>(y) * static_cast<std::size_t>(target_.width) * 4];
    const std::uint64_t whole = static_cast<std::uint64_t>(source_.width) * static_cast<std::uint64_t>(source_.height);
    const std::uint64_t* s = current_.data();
    for (int x = 0; x < target_.width; ++x, s += 4, q += 4) {
        if (opaque_) {
            for (int c = 0; c < 3; ++c) q[c] = static_cast<std::uint8_t>((s[c] + whole / 2) / whole);
            q[3] = 255;
        } else {
            const std::uint64_t a = s[3];
            for (int c = 0; c < 3; ++c) q[c] = a ? static_cast<std::uint8_t>((s[c] + a / 2) / a) : 0;
            q[3] = static_cast<std::uint8_t>((a + whole / 2) / whole);
        }
    }
    ++rows_out_;
    std::swap(current_, next_);
    std::fill(next_.begin(), next_.end(), 0);
}

bool BoxShrink::push_row(const std::uint8_t* rgba) noexcept {
    if (complete() || budget_.spent(BudgetPoint::ShrinkRow)) return false;
    const int j = rows_in_++;
    if (identity_) {
        const int y = bottom_up_ ? target_.height - 1 - j : j;
        const std::size_t row = static_cast<std::size_t>(target_.width) * 4;
        std::memcpy(&out_.rgba[static_cast<std::size_t>(y) * row], rgba, row);
        return true;
    }
    sum_row(rgba);
    const auto th = static_cast<std::uint64_t>(target_.height), sh = static_cast<std::uint64_t>(source_.height);
    const std::uint64_t low = static_cast<std::uint64_t>(j) * th, high = low + th;
    const std::uint64_t border = static_cast<std::uint64_t>(rows_out_ + 1) * sh;  // the current target row's bottom
    if (high <= border) {
        add_row(current_.data(), th);
        if (high == border) finish_row();
    } else {
        add_row(current_.data(), border - low);
        add_row(next_.data(), high - border);
        finish_row();
    }
    return true;
}

DecodedImage BoxShrink::take() { return std::move(out_); }

}  // namespace qv::platform
