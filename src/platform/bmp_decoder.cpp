#include "platform/bmp_decoder.h"

#include <algorithm>
#include <array>
#include <vector>

#include "platform/picture_shrink.h"

namespace qv::platform {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t i) {
    return static_cast<std::uint32_t>(b[i + 1]) << 8 | b[i];
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t i) { return le16(b, i + 2) << 16 | le16(b, i); }

std::unexpected<std::string> undecodable(const std::string& why) {
    return std::unexpected("undecodable picture: " + why);
}

enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3 };

// How a row's pixels become RGBA.
enum class Packing { Indices, Rgb555, Rgb565, Rgb444, Bgr24, Bytes32 };

struct Layout {
    int width = 0;
    int height = 0;
    bool top_down = false;
    int depth = 0;
    std::uint32_t compression = kRgb;
    std::uint32_t offset = 0;  // where the pixels start
    Packing packing = Packing::Bgr24;
    std::array<Rgba, 256> palette{};  // entries past the palette's end stay clear black
    bool palette_full = false;        // an entry for every index the depth can hold
    // 32 bits: the byte of each channel in a pixel; no alpha byte when `alpha` is -1.
    int red = 2, green = 1, blue = 0, alpha = -1;
    bool alpha_if_any = false;  // the alpha byte counts only if it is not zero everywhere
};

constexpr bool is_known_header(std::uint32_t size) {
    return size == 12 || size == 40 || size == 56 || size == 64 || size == 108 || size == 124;
}

std::expected<void, std::string> read_masks(std::span<const std::uint8_t> b, std::uint32_t info_size, Layout& l) {
    // Red, green and blue masks follow the 40 bytes of the info header (inside a larger header,
    // or after a 40-byte one); a larger header also has an alpha mask.
    const std::size_t need = info_size > 40 ? 70 : 66;
    if (b.size() < need) return undecodable("BMP colour masks outside the file");
    const std::uint32_t r = le32(b, 54), g = le32(b, 58), bl = le32(b, 62);
    const bool alpha = info_size > 40 && le32(b, 66) != 0;
    if (l.depth == 16) {
        if (r == 0xF800 && g == 0x07E0 && bl == 0x001F) l.packing = Packing::Rgb565;
        else if (r == 0x7C00 && g == 0x03E0 && bl == 0x001F) l.packing = Packing::Rgb555;
        else if (r == 0x0F00 && g == 0x00F0 && bl == 0x000F) l.packing = Packing::Rgb444;
        else return undecodable("BMP colour masks not supported");
        return {};
    }
    // 32 bits: the four byte orders writers use.
    struct Order {
        std::uint32_t r, g, b;
        int red, green, blue, alpha;
    };
    static constexpr Order kOrders[] = {{0x00FF0000, 0x0000FF00, 0x000000FF, 2, 1, 0, 3},
                                        {0xFF000000, 0x00FF0000, 0x0000FF00, 3, 2, 1, 0},
                                        {0x0000FF00, 0x00FF0000, 0xFF000000, 1, 2, 3, 0},
                                        {0x000000FF, 0x0000FF00, 0x00FF0000, 0, 1, 2, 3}};
    for (const Order& o : kOrders) {
        if (o.r != r || o.g != g || o.b != bl) continue;
        l.red = o.red;
        l.green = o.green;
        l.blue = o.blue;
        l.alpha = alpha ? o.alpha : -1;
        // Alpha after blue, green and red, as BI_RGB's: zero everywhere means none.
        l.alpha_if_any = alpha && o.alpha == 3 && o.red == 2;
        return {};
    }
    return undecodable("BMP colour masks not supported");
}

std::expected<void, std::string> read_palette(std::span<const std::uint8_t> b, std::uint32_t info_size,
                                              std::uint32_t colours_used, Layout& l) {
    const std::uint32_t space = l.offset - 14 - info_size;
    const std::uint32_t most = 1u << l.depth;
    l.packing = Packing::Indices;
    if (space == 0) {
        // 8 bits with no room for a palette are grey levels.
        if (l.depth != 8) return undecodable("BMP of " + std::to_string(most) + " colours without a palette");
        for (std::uint32_t i = 0; i < 256; ++i) {
            const auto v = static_cast<std::uint8_t>(i);
            l.palette[i] = {v, v, v, 255};
        }
        l.palette_full = true;
        return {};
    }
    std::uint32_t colours = most;
    if (info_size != 12) {
        if (colours_used > 0 && colours_used <= most) colours = colours_used;
    } else {
        colours = std::min<std::uint32_t>(256, space / 3);
    }
    // The core header's entries are 3 bytes; so are those of a palette with no room for 4.
    std::uint32_t entry = 4;
    if (space < colours * 4) {
        if (space < colours * 3) return undecodable("BMP palette outside its header");
        entry = 3;
    }
    const std::size_t at = 14 + info_size;
    for (std::uint32_t i = 0; i < colours; ++i) {
        const std::size_t p = at + static_cast<std::size_t>(i) * entry;
        l.palette[i] = {b[p + 2], b[p + 1], b[p], 255};
    }
    l.palette_full = colours >= most;
    return {};
}

std::expected<Layout, std::string> read_layout(std::span<const std::uint8_t> b) {
    if (b.size() < 26) return undecodable("BMP header cut short");
    Layout l;
    const std::uint32_t info_size = le32(b, 14);
    if (!is_known_header(info_size)) return undecodable("BMP header of " + std::to_string(info_size) + " bytes");
    if (b.size() < 14 + static_cast<std::size_t>(info_size)) return undecodable("BMP header cut short");
    std::int64_t width = 0, height = 0;
    std::uint32_t colours_used = 0;
    if (info_size == 12) {
        width = le16(b, 18);
        height = le16(b, 20);
        l.depth = static_cast<int>(le16(b, 24));
    } else {
        width = static_cast<std::int32_t>(le32(b, 18));
        height = static_cast<std::int32_t>(le32(b, 22));
        l.depth = static_cast<int>(le16(b, 28));
        l.compression = le32(b, 30);
        colours_used = le32(b, 46);
    }
    l.top_down = height < 0;
    if (height < 0) height = -height;
    if (width < 1 || height < 1 || width > 65535 || height > 65535) return undecodable("BMP of no pixels");
    l.width = static_cast<int>(width);
    l.height = static_cast<int>(height);
    // The plane count, the depth and its compression are as read_image_header allows them. The
    // pixels' offset is checked again here, since every pointer into the file is taken from it.
    l.offset = le32(b, 10);
    if (l.offset < 14 + info_size || l.offset > b.size()) return undecodable("BMP pixels outside the file");
    if (l.compression == kBitfields) {
        if (auto m = read_masks(b, info_size, l); !m) return std::unexpected(m.error());
    } else if (l.depth <= 8) {
        if (auto p = read_palette(b, info_size, colours_used, l); !p) return std::unexpected(p.error());
    } else {
        l.packing = l.depth == 16 ? Packing::Rgb555 : l.depth == 24 ? Packing::Bgr24 : Packing::Bytes32;
        if (l.depth == 32) {
            l.alpha = 3;
            l.alpha_if_any = true;
        }
    }
    if (l.depth == 32) l.packing = Packing::Bytes32;
    return l;
}

// 5 or 6 bits to 8, the top bits repeated below (31 becomes 255).
constexpr std::uint8_t widen(std::uint32_t v, int bits) {
    return static_cast<std::uint8_t>(v << (8 - bits) | v >> (2 * bits - 8));
}

// One stored row to RGBA.
void to_rgba(const Layout& l, const std::uint8_t* src, std::uint8_t* out) {
    const int w = l.width;
    switch (l.packing) {
        case Packing::Indices:
            for (int x = 0; x < w; ++x, out += 4) {
                const int shift = 8 - l.depth - (x * l.depth) % 8;
                const unsigned index = (src[x * l.depth / 8] >> shift) & ((1u << l.depth) - 1);
                std::copy_n(l.palette[index].data(), 4, out);
            }
            break;
        case Packing::Rgb555:
        case Packing::Rgb565:
        case Packing::Rgb444:
            for (int x = 0; x < w; ++x, out += 4) {
                const std::uint32_t v = static_cast<std::uint32_t>(src[2 * x]) | static_cast<std::uint32_t>(src[2 * x + 1]) << 8;
                if (l.packing == Packing::Rgb555) {
                    out[0] = widen(v >> 10 & 31, 5);
                    out[1] = widen(v >> 5 & 31, 5);
                    out[2] = widen(v & 31, 5);
                } else if (l.packing == Packing::Rgb565) {
                    out[0] = widen(v >> 11 & 31, 5);
                    out[1] = widen(v >> 5 & 63, 6);
                    out[2] = widen(v & 31, 5);
                } else {
                    out[0] = static_cast<std::uint8_t>((v >> 8 & 15) * 17);
                    out[1] = static_cast<std::uint8_t>((v >> 4 & 15) * 17);
                    out[2] = static_cast<std::uint8_t>((v & 15) * 17);
                }
                out[3] = 255;
            }
            break;
        case Packing::Bgr24:
            for (int x = 0; x < w; ++x, out += 4, src += 3) {
                out[0] = src[2];
                out[1] = src[1];
                out[2] = src[0];
                out[3] = 255;
            }
            break;
        case Packing::Bytes32:
            for (int x = 0; x < w; ++x, out += 4, src += 4) {
                out[0] = src[l.red];
                out[1] = src[l.green];
                out[2] = src[l.blue];
                out[3] = l.alpha < 0 ? 255 : src[l.alpha];
            }
            break;
    }
}

std::expected<DecodedImage, std::string> given_up(const CpuBudget& budget) { return std::unexpected(budget.failure()); }

std::expected<DecodedImage, std::string> decode_rows(std::span<const std::uint8_t> b, Layout& l, int largest,
                                                     CpuBudget& budget) {
    const std::size_t have = b.size() - l.offset;
    const auto h = static_cast<std::uint64_t>(l.height);
    // Rows are padded to 4 bytes; a picture too short for that is taken as rows without padding
    // (some writers leave it out).
    std::uint64_t stride = (static_cast<std::uint64_t>(l.width) * static_cast<std::uint64_t>(l.depth) + 31) / 32 * 4;
    if (stride * h > have) stride = (static_cast<std::uint64_t>(l.width) * static_cast<std::uint64_t>(l.depth) + 7) / 8;
    if (stride * h > have) return undecodable("BMP pixels beyond the end of the file");
    const std::uint8_t* pixels = b.data() + l.offset;
    const auto row_at = [&](int y) {  // the stored row shown at `y` from the top
        const auto stored = static_cast<std::uint64_t>(l.top_down ? y : l.height - 1 - y);
        return pixels + stored * stride;
    };
    bool opaque = l.packing != Packing::Indices || l.palette_full;
    if (l.packing == Packing::Bytes32) opaque = l.alpha < 0;
    if (l.alpha_if_any) {
        bool any = false;
        for (int y = 0; y < l.height && !any; ++y) {
            if (budget.spent(BudgetPoint::BmpRow)) return given_up(budget);
            const std::uint8_t* row = row_at(y);
            for (int x = 0; x < l.width && !any; ++x) any = row[4 * x + l.alpha] != 0;
        }
        if (!any) {
            l.alpha = -1;
            opaque = true;
        }
    }
    BoxShrink shrink({l.width, l.height}, shrunk_size(l.width, l.height, largest), opaque, false, budget);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(l.width) * 4);
    for (int y = 0; y < l.height; ++y) {
        if (budget.spent(BudgetPoint::BmpRow)) return given_up(budget);
        to_rgba(l, row_at(y), rgba.data());
        if (!shrink.push_row(rgba.data())) return given_up(budget);
    }
    return shrink.take();
}

// Runs of indices: a count and an index (two alternating indices at 4 bits), or an escape: end
// of the row, end of the picture, a jump right and up, or a literal stretch of indices padded to
// an even count of bytes. Pixels no run reaches are index 0. Rows come in the order they are
// stored, so the shrink takes them that way up.
std::expected<DecodedImage, std::string> decode_runs(std::span<const std::uint8_t> b, const Layout& l, int largest,
                                                     CpuBudget& budget) {
    const bool four = l.compression == kRle4;
    const std::uint8_t* d = b.data() + l.offset;
    const std::size_t n = b.size() - l.offset;
    const int w = l.width, h = l.height;
    BoxShrink shrink({w, h}, shrunk_size(w, h, largest), l.palette_full, !l.top_down, budget);
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(w), 0);
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * 4);
    int row = 0, x = 0;
    // The current row is done: into the shrink, and the next starts at index 0.
    const auto emit = [&]() {
        for (int i = 0; i < w; ++i) std::copy_n(l.palette[indices[static_cast<std::size_t>(i)]].data(), 4, &rgba[4 * static_cast<std::size_t>(i)]);
        std::fill(indices.begin(), indices.end(), 0);
        ++row;
        return !budget.spent(BudgetPoint::BmpRow) && shrink.push_row(rgba.data());
    };
    const auto ended = [&]() -> std::expected<DecodedImage, std::string> {
        if (row < h - 1) return undecodable("BMP runs end before the last row");
        if (row == h - 1 && !emit()) return given_up(budget);
        return shrink.take();
    };
    std::size_t i = 0;
    for (std::uint32_t codes = 1;; ++codes) {
        // A row can hold few codes that move, but jumps of nothing cost a little each.
        if (codes % 4096 == 0 && budget.spent(BudgetPoint::BmpRow)) return given_up(budget);
        if (n - i < 2) return ended();
        const std::uint8_t count = d[i], value = d[i + 1];
        i += 2;
        if (count > 0) {
            // At 4 bits a run may name one pixel past the row, as pairs of indices do.
            if (x + count > w + (four ? 1 : 0)) return undecodable("BMP run past the end of its row");
            const int m = std::min<int>(count, w - x);
            for (int k = 0; k < m; ++k)
                indices[static_cast<std::size_t>(x + k)] = four ? (k % 2 ? value & 15 : value >> 4) : value;
            x += m;
            continue;
        }
        if (value == 0) {  // end of the row
            if (!emit()) return given_up(budget);
            x = 0;
            if (row == h) return shrink.take();
        } else if (value == 1) {  // end of the picture
            return ended();
        } else if (value == 2) {  // a jump right and up
            if (n - i < 2) return ended();
            const int dx = d[i], dy = d[i + 1];
            i += 2;
            if (row + dy >= h || x + dx >= w) return undecodable("BMP jump out of the picture");
            for (int k = 0; k < dy; ++k)
                if (!emit()) return given_up(budget);
            x += dx;
        } else {  // a literal stretch
            const int m = value;
            const std::size_t bytes = four ? (static_cast<std::size_t>(m) + 1) / 2 : static_cast<std::size_t>(m);
            if (x + m > w) return undecodable("BMP run past the end of its row");
            if (n - i < bytes) return ended();
            for (int k = 0; k < m; ++k)
                indices[static_cast<std::size_t>(x + k)] =
                    four ? (k % 2 ? d[i + static_cast<std::size_t>(k) / 2] & 15 : d[i + static_cast<std::size_t>(k) / 2] >> 4)
                         : d[i + static_cast<std::size_t>(k)];
            i += std::min(n - i, bytes + (bytes & 1));
            x += m;
        }
    }
}

}  // namespace

std::expected<DecodedImage, std::string> decode_bmp_cover(std::span<const std::uint8_t> bytes, int largest_side,
                                                          CpuBudget& budget) {
    auto layout = read_layout(bytes);
    if (!layout) return std::unexpected(layout.error());
    if (layout->compression == kRle8 || layout->compression == kRle4)
        return decode_runs(bytes, *layout, largest_side, budget);
    return decode_rows(bytes, *layout, largest_side, budget);
}

}  // namespace qv::platform
