/*
 * Produces the named lists of small pictures that a decoder can be run over, one entry per format
 * variant. The PNG and BMP lists are built in memory: small helpers pack samples into rows,
 * `png_of` and `bmp_of` put them into a 3 x 2 description, and `png` or `bmp` turns that into
 * bytes. The JPEG list starts from a PPM of coloured blocks that is written to the scratch folder
 * first and then encoded by outside programs, with two ready files added at the end. Pixels are
 * mostly listed top row first, and the BMP helpers turn the rows over.
 */
#include "platform/support/picture_kinds.h"

namespace qv::test {

// Row by row: red, green, blue on top; yellow, a mixed blue and white below. It is filled at
// start-up, so static initialisers in other source files must not rely on it.
const std::vector<Rgba> kSixColours = {{255, 0, 0, 255},   {0, 255, 0, 255},    {0, 0, 255, 255},
                                       {255, 255, 0, 255}, {20, 120, 220, 255}, {255, 255, 255, 255}};

namespace {

Bytes rgb_row(std::initializer_list<Rgba> pixels, bool alpha) {
    Bytes row;
    for (const Rgba& p : pixels) {
        row.insert(row.end(), {p[0], p[1], p[2]});
        if (alpha) row.push_back(p[3]);
    }
    return row;
}

// PNG stores 16-bit samples high byte first, so 0x80FF becomes 80 FF; the BMP helpers below use
// the opposite order.
Bytes be16_row(std::initializer_list<std::uint16_t> samples) {
    Bytes row;
    for (std::uint16_t s : samples) row.insert(row.end(), {static_cast<std::uint8_t>(s >> 8), static_cast<std::uint8_t>(s)});
    return row;
}

PngPicture png_of(std::uint8_t depth, std::uint8_t colour_type, std::vector<Bytes> rows, Bytes palette = {},
                  Bytes transparency = {}) {
    // The values are matched to the members of `PngPicture` by position, so a member added or
    // moved there changes what these mean.
    return {3, 2, depth, colour_type, std::move(rows), std::move(palette), std::move(transparency), false};
}

// 9 x 9, so that every Adam7 pass holds pixels: 16-bit RGBA samples from a formula.
PngPicture rgba16_nine() {
    PngPicture p{9, 9, 16, 6, {}, {}, {}, false};
    for (std::uint32_t y = 0; y < 9; ++y) {
        Bytes row;
        for (std::uint32_t x = 0; x < 9; ++x)
            for (std::uint32_t c = 0; c < 4; ++c) {
                // The three factors make neighbouring pixels and channels differ in both bytes.
                // For x = 1, y = 0 the first channel is 7919, stored as 1E EF, and the second is
                // 23404 before any wrap. The largest sum, 47358773, stays well within 32 bits.
                const std::uint32_t v = (x * 7919 + y * 104729 + c * 15485863) % 65536;
                row.insert(row.end(), {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
            }
        p.rows.push_back(row);
    }
    return p;
}

// 9 x 9 of 4-bit palette indices.
PngPicture palette4_nine() {
    PngPicture p{9, 9, 4, 3, {}, {}, {}, false};
    for (int i = 0; i < 16; ++i)
        p.palette.insert(p.palette.end(), {static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 9),
                                           static_cast<std::uint8_t>(i * 5)});
    // Covers entries 0 to 2 only; PNG treats palette entries past the end of this list as opaque.
    p.transparency = {255, 0, 128};
    for (std::uint32_t y = 0; y < 9; ++y) {
        // Nine 4-bit indices need 4.5 bytes, so the low half of the fifth stays 0.
        Bytes row(5, 0);
        for (std::uint32_t x = 0; x < 9; ++x) {
            // Each row starts three entries further on: row 0 holds 0 to 8 and is packed as 01 23
            // 45 67 80, while row 5 starts at 15 and wraps to 0.
            const auto index = static_cast<std::uint8_t>((x + 3 * y) % 16);
            row[x / 2] |= static_cast<std::uint8_t>(x % 2 ? index : index << 4);
        }
        p.rows.push_back(row);
    }
    return p;
}

// Only sets the flag on its own copy. The rows stay in picture order and `png` splits them into
// passes, so the plain and interlaced kinds hold the same pixels.
PngPicture interlaced(PngPicture p) {
    p.interlaced = true;
    return p;
}

}  // namespace

std::vector<NamedPicture> png_kinds() {
    const std::vector<Rgba>& c = kSixColours;
    const std::vector<Rgba> translucent = {{255, 0, 0, 255},   {0, 255, 0, 128},   {0, 0, 255, 0},
                                           {255, 255, 0, 255}, {20, 120, 220, 64}, {255, 255, 255, 255}};
    // Palette: red, green, blue, yellow, and two entries past the tRNS list.
    const Bytes palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0, 20, 120, 220, 255, 255, 255};
    // Rows under 8 bits are packed from the top bit and padded: 0b00'01'10'00 is the grey values
    // 0, 1, 2 and two spare bits. For grey and RGB, tRNS names one transparent colour with two
    // bytes a sample, even at 8 bits: {0, 128} makes grey 128 transparent, here top middle and
    // bottom left. The 16-bit kinds include near misses, 0x80FE beside the key 0x80FF and a blue
    // of 0xC801 beside 0xC800, so a comparison of the high bytes alone gives a wrong alpha.
    return {
        {"RGB 8-bit", png(png_of(8, 2, {rgb_row({c[0], c[1], c[2]}, false), rgb_row({c[3], c[4], c[5]}, false)}))},
        {"RGBA 8-bit", png(png_of(8, 6, {rgb_row({translucent[0], translucent[1], translucent[2]}, true),
                                         rgb_row({translucent[3], translucent[4], translucent[5]}, true)}))},
        {"grey 8-bit", png(png_of(8, 0, {{0, 128, 255}, {37, 200, 1}}))},
        {"grey and alpha 8-bit", png(png_of(8, 4, {{0, 255, 128, 0, 255, 100}, {37, 255, 200, 1, 1, 255}}))},
        {"grey 1-bit", png(png_of(1, 0, {{0b0100'0000}, {0b1100'0000}}))},
        {"grey 2-bit", png(png_of(2, 0, {{0b00'01'10'00}, {0b11'10'01'00}}))},
        {"grey 4-bit", png(png_of(4, 0, {{0x05, 0xA0}, {0xF1, 0x80}}))},
        {"palette 8-bit with tRNS", png(png_of(8, 3, {{0, 1, 2}, {3, 4, 5}}, palette, {255, 0, 128}))},
        {"palette 2-bit with tRNS", png(png_of(2, 3, {{0b00'01'10'00}, {0b11'00'01'00}}, palette, {255, 0, 128}))},
        {"palette 1-bit", png(png_of(1, 3, {{0b0100'0000}, {0b1100'0000}}, {255, 0, 0, 20, 120, 220}))},
        {"grey 16-bit", png(png_of(16, 0, {be16_row({0x0000, 0x80FF, 0xFFFF}), be16_row({0x01FF, 0xC800, 0x7F80})}))},
        {"RGB 16-bit", png(png_of(16, 2, {be16_row({0xFFFF, 0, 0, 0x01FF, 0x80FF, 0xC800, 0, 0, 0xFFFF}),
                                          be16_row({0x7F80, 0x0080, 0xFF7F, 0x1400, 0x7800, 0xDC00, 0xFFFF, 0xFFFF,
                                                    0xFFFF})}))},
        {"RGBA 16-bit", png(png_of(16, 6, {be16_row({0xFFFF, 0, 0, 0xFFFF, 0x01FF, 0x80FF, 0xC800, 0x80FF, 0, 0,
                                                     0xFFFF, 0}),
                                           be16_row({0x7F80, 0x0080, 0xFF7F, 0x01FF, 0x1400, 0x7800, 0xDC00, 0xC800,
                                                     0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF})}))},
        {"grey and alpha 16-bit", png(png_of(16, 4, {be16_row({0x0000, 0xFFFF, 0x80FF, 0x01FF, 0xFFFF, 0x7F80}),
                                                     be16_row({0x01FF, 0xC800, 0xC800, 0, 0x7F80, 0xFFFF})}))},
        {"grey 8-bit with tRNS", png(png_of(8, 0, {{0, 128, 255}, {128, 200, 1}}, {}, {0, 128}))},
        {"RGB 8-bit with tRNS", png(png_of(8, 2, {rgb_row({c[0], c[1], c[2]}, false), rgb_row({c[3], c[1], c[5]}, false)},
                                           {}, {0, 0, 0, 255, 0, 0}))},
        {"grey 16-bit with tRNS", png(png_of(16, 0, {be16_row({0x0000, 0x80FF, 0xFFFF}), be16_row({0x80FF, 0xC800, 0x80FE})},
                                             {}, {0x80, 0xFF}))},
        {"RGB 16-bit with tRNS",
         png(png_of(16, 2, {be16_row({0xFFFF, 0, 0, 0x01FF, 0x80FF, 0xC800, 0, 0, 0xFFFF}),
                            be16_row({0x01FF, 0x80FF, 0xC800, 0x01FF, 0x80FF, 0xC801, 0xFFFF, 0xFFFF, 0xFFFF})},
                     {}, {0x01, 0xFF, 0x80, 0xFF, 0xC8, 0x00}))},
        {"RGBA 16-bit 9 x 9", png(rgba16_nine())},
        {"RGBA 16-bit 9 x 9 interlaced", png(interlaced(rgba16_nine()))},
        {"palette 4-bit 9 x 9", png(palette4_nine())},
        {"palette 4-bit 9 x 9 interlaced", png(interlaced(palette4_nine()))},
    };
}

namespace {

// Ignores the colour's own alpha; `fourth` goes into every entry instead.
Bytes bgrx_palette(const std::vector<Rgba>& colours, std::uint8_t fourth = 0) {
    Bytes out;
    for (const Rgba& c : colours) out.insert(out.end(), {c[2], c[1], c[0], fourth});
    return out;
}

// Three masks make 12 bytes and leave out alpha, four make 16. The mask 0x00FF0000 is stored as 00
// 00 FF 00 and so selects the third byte of a pixel.
Bytes le_masks(std::initializer_list<std::uint32_t> masks) {
    Bytes out;
    for (std::uint32_t m : masks) put_le(out, m, 4);
    return out;
}

// Rows of 32-bit pixels, each given as its four bytes in file order, bottom row first.
Bytes rows32(const std::vector<std::array<std::uint8_t, 4>>& top_first) {
    Bytes out;
    for (int y : {1, 0})
        for (int x = 0; x < 3; ++x) {
            const auto& p = top_first[static_cast<std::size_t>(y * 3 + x)];
            out.insert(out.end(), p.begin(), p.end());
        }
    return out;
}

// Rows of 16-bit values, bottom row first, padded to 4 bytes.
Bytes rows16(const std::vector<std::uint16_t>& top_first) {
    Bytes out;
    for (int y : {1, 0}) {
        for (int x = 0; x < 3; ++x) put_le(out, top_first[static_cast<std::size_t>(y * 3 + x)], 2);
        // Three pixels take 6 bytes, so two more complete the row to 8.
        out.insert(out.end(), {0, 0});
    }
    return out;
}

// Rows of 8-bit indices (3 wide), bottom row first, padded to 4 bytes.
Bytes rows8(const std::vector<std::uint8_t>& top_first) {
    Bytes out;
    for (int y : {1, 0}) {
        for (int x = 0; x < 3; ++x) out.push_back(top_first[static_cast<std::size_t>(y * 3 + x)]);
        out.push_back(0);
    }
    return out;
}

// Leaves the other members at their defaults: a 40-byte header, no compression, no palette, and a
// positive height, which means the bottom row comes first.
BmpPicture bmp_of(std::uint16_t depth, Bytes pixels) {
    BmpPicture p;
    p.width = 3;
    p.height = 2;
    p.depth = depth;
    p.pixels = std::move(pixels);
    return p;
}

}  // namespace

std::vector<NamedPicture> bmp_kinds() {
    const std::vector<Rgba>& c = kSixColours;
    std::vector<NamedPicture> out;
    // Turns `p` into bytes at once, so later changes to `p` don't touch entries already added. The
    // blocks below depend on this: they change a few members between calls and the rest carry
    // over, so moving a call can change what it writes.
    auto add = [&](const char* name, const BmpPicture& p) { out.push_back({name, bmp(p)}); };

    add("24-bit bottom-up", bmp_of(24, bmp_rows(3, 2, 24, false, c)));
    {
        BmpPicture p = bmp_of(24, bmp_rows(3, 2, 24, true, c));
        // The sign must agree with the `true` passed to `bmp_rows`; with only one of them changed
        // the picture would be upside down.
        p.height = -2;
        add("24-bit top-down", p);
    }
    {
        BmpPicture p = bmp_of(24, bmp_rows(3, 2, 24, false, c));
        p.info_size = 12;
        add("24-bit, 12-byte header", p);
    }
    {
        // Rows of 9 bytes instead of 12, 18 bytes of pixels in all. The sizes that `bmp` writes
        // follow from this shorter data.
        Bytes unpadded;
        for (int y : {1, 0})
            for (int x = 0; x < 3; ++x) {
                const Rgba& k = c[static_cast<std::size_t>(y * 3 + x)];
                unpadded.insert(unpadded.end(), {k[2], k[1], k[0]});
            }
        add("24-bit rows without padding", bmp_of(24, unpadded));
    }
    std::vector<Rgba> zero_alpha = c, some_alpha = c;
    for (Rgba& p : zero_alpha) p[3] = 0;
    // Indices count from the top left: the top middle pixel becomes half transparent and the
    // bottom middle one fully so, while the rest stay at 255.
    some_alpha[1][3] = 128;
    some_alpha[4][3] = 0;
    add("32-bit, fourth byte zero everywhere", bmp_of(32, bmp_rows(3, 2, 32, false, zero_alpha)));
    add("32-bit with alpha", bmp_of(32, bmp_rows(3, 2, 32, false, some_alpha)));
    {
        BmpPicture p = bmp_of(32, bmp_rows(3, 2, 32, true, some_alpha));
        p.height = -2;
        add("32-bit top-down with alpha", p);
    }
    // 32-bit colour masks: the four byte orders the decoder knows, with and without alpha.
    const std::vector<std::array<std::uint8_t, 4>> bgra = {{0, 0, 255, 255}, {0, 255, 0, 128}, {255, 0, 0, 0},
                                                           {0, 255, 255, 7}, {220, 120, 20, 64}, {255, 255, 255, 255}};
    {
        BmpPicture p = bmp_of(32, rows32(bgra));
        p.compression = 3;
        // With no alpha mask the fourth byte means nothing, yet it still varies (255, 128, 0, 7,
        // 64, 255), so reading it as alpha would show.
        p.masks = le_masks({0x00FF0000, 0x0000FF00, 0x000000FF});
        add("32-bit masks B G R x, 40-byte header", p);
        // The larger header takes the masks inside, so the pixel offset becomes 14 + 108 = 122.
        // The pixels are the same as before, but their fourth byte now counts as alpha.
        p.info_size = 108;
        p.masks = le_masks({0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000});
        add("32-bit masks B G R A, 108-byte header", p);
        std::vector<std::array<std::uint8_t, 4>> clear = bgra;
        for (auto& q : clear) q[3] = 0;
        p.pixels = rows32(clear);
        add("32-bit masks B G R A, alpha zero everywhere", p);
    }
    {
        std::vector<std::array<std::uint8_t, 4>> abgr;
        // Moves alpha to the front; as pixels are read low byte first, its mask is 0x000000FF and
        // red, now last, has 0xFF000000.
        for (const auto& q : bgra) abgr.push_back({q[3], q[0], q[1], q[2]});
        BmpPicture p = bmp_of(32, rows32(abgr));
        p.compression = 3;
        p.info_size = 108;
        p.masks = le_masks({0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF});
        add("32-bit masks A B G R, 108-byte header", p);
    }
    {
        std::vector<std::array<std::uint8_t, 4>> rgbx, xrgb;
        for (const auto& q : bgra) {
            // The 99 fills the unused byte, and a decoder that mixes it up with a colour or with
            // alpha gives visibly different values.
            rgbx.push_back({q[2], q[1], q[0], 99});
            xrgb.push_back({99, q[2], q[1], q[0]});
        }
        BmpPicture p = bmp_of(32, rows32(rgbx));
        p.compression = 3;
        p.masks = le_masks({0x000000FF, 0x0000FF00, 0x00FF0000});
        add("32-bit masks R G B x, 40-byte header", p);
        p.pixels = rows32(xrgb);
        p.masks = le_masks({0x0000FF00, 0x00FF0000, 0xFF000000});
        add("32-bit masks x R G B, 40-byte header", p);
    }
    // 16 bits: 5-5-5 without masks, then the three sets of masks the decoder knows.
    add("16-bit 5-5-5", bmp_of(16, rows16({0x7C00, 0x03E0, 0x001F, 0x4210, 0x0421, 0xFFFF})));
    {
        // After the pure colours come a middle and a lowest step: 0x8410 is 16, 32, 16 and 0x0821
        // is 1, 1, 1, which show how 5 and 6 bits are widened to 8.
        BmpPicture p = bmp_of(16, rows16({0xF800, 0x07E0, 0x001F, 0x8410, 0x0821, 0xFFFF}));
        p.compression = 3;
        p.masks = le_masks({0xF800, 0x07E0, 0x001F});
        add("16-bit masks 5-6-5", p);
        p.pixels = rows16({0x7C00, 0x03E0, 0x001F, 0x4210, 0x0421, 0x7FFF});
        p.masks = le_masks({0x7C00, 0x03E0, 0x001F});
        add("16-bit masks 5-5-5", p);
        // The last value also sets the four bits that belong to no mask; they must not reach a
        // colour.
        p.pixels = rows16({0x0F00, 0x00F0, 0x000F, 0x0888, 0x0111, 0xFFFF});
        p.masks = le_masks({0x0F00, 0x00F0, 0x000F});
        add("16-bit masks 4-4-4", p);
    }
    {
        BmpPicture p = bmp_of(8, rows8({0, 1, 2, 3, 4, 5}));
        p.palette = bgrx_palette(c, 77);  // a fourth byte that is no alpha
        p.colours_used = 6;
        add("8-bit palette of 6", p);
        std::vector<Rgba> full = c;
        for (int i = 6; i < 256; ++i)
            full.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), 9, 255});
        p.palette = bgrx_palette(full);
        // Zero stands for the full 256 entries of an 8-bit picture. Index 200 is then (200, 55, 9)
        // and index 255 is (255, 0, 9).
        p.colours_used = 0;
        p.pixels = rows8({0, 200, 2, 3, 255, 5});
        add("8-bit palette of 256 (colours used 0)", p);
        p.palette = bgrx_palette({c[0], c[1], c[2], c[3]});
        p.colours_used = 4;
        // Indices 4 and 5, bottom middle and bottom right, have no entry.
        p.pixels = rows8({0, 1, 2, 3, 4, 5});
        add("8-bit index past a palette of 4", p);
        // Colours used is 0 here as well, as with the full palette. What differs is the pixel
        // offset: 54, right behind the headers, instead of 1078.
        p.palette.clear();
        p.colours_used = 0;
        p.pixels = rows8({0, 37, 128, 200, 255, 1});
        add("8-bit without a palette", p);
        // This header has no field for colours used, so the six entries follow only from the
        // offset: 14 + 12 + 18 = 44.
        p.info_size = 12;
        p.palette.clear();
        for (const Rgba& k : c) p.palette.insert(p.palette.end(), {k[2], k[1], k[0]});
        p.pixels = rows8({0, 1, 2, 3, 4, 5});
        add("8-bit, 12-byte header, 3-byte palette", p);
    }
    {
        // Bottom row {3, 4, 5}, top row {0, 1, 2}, two indices a byte, rows padded to 4 bytes.
        BmpPicture p = bmp_of(4, {0x34, 0x50, 0, 0, 0x01, 0x20, 0, 0});
        p.palette = bgrx_palette(c);
        p.colours_used = 6;
        add("4-bit palette", p);
        // Bottom row {1, 1, 0}, top row {0, 1, 0}.
        p = bmp_of(1, {0b1100'0000, 0, 0, 0, 0b0100'0000, 0, 0, 0});
        // `p` was replaced as a whole, so the palette and its count are set again: index 0 is red,
        // index 1 the mixed blue.
        p.palette = bgrx_palette({c[0], c[4]});
        p.colours_used = 2;
        add("1-bit palette", p);
    }
    {
        // Runs, bottom row first: three literal indices (padded to an even count of bytes) and
        // the end of the row; then three runs of one and the end of the picture.
        BmpPicture p = bmp_of(8, {0x00, 0x03, 3, 4, 5, 0x00, 0x00, 0x00, 0x01, 0, 0x01, 1, 0x01, 2, 0x00, 0x01});
        // After a zero byte, 0 ends the row, 1 ends the picture and 2 is a jump, so a literal
        // needs at least three indices. That is why the single pixels of the top row are written
        // as runs of one.
        p.compression = 1;
        p.palette = bgrx_palette(c);
        p.colours_used = 6;
        add("8-bit runs", p);
        // The stream is unchanged, so its first row, {3, 4, 5}, now stands for the top of the
        // picture.
        p.height = -2;
        add("8-bit runs, top row first", p);
        // 4 x 3: a run of two and the end of the row (the rest index 0); a jump of two right
        // and one up (the middle row skipped); a run of two; the end of the picture.
        p.width = 4;
        // Positive again, which undoes the -2 above. In the stream below, the end of the first row
        // leads to column 0 of the middle row, and the jump from there to column 2 of the top row,
        // where the run of two ends exactly at the right edge.
        p.height = 3;
        p.pixels = {0x02, 1, 0x00, 0x00, 0x00, 0x02, 2, 1, 0x02, 3, 0x00, 0x01};
        add("8-bit runs with a jump", p);
        // 4-bit: the bottom row {3, 4, 5} literal (two bytes, even), the top row {0, 1, 2} as
        // runs of one, then the end of the picture.
        p.width = 3;
        p.height = 2;
        p.depth = 4;
        // Must change together with the depth: compression 2 goes with 4 bits, where a run's
        // second byte holds two indices that alternate.
        p.compression = 2;
        p.pixels = {0x00, 0x03, 0x34, 0x50, 0x00, 0x00, 0x01, 0x00, 0x01, 0x11, 0x01, 0x22, 0x00, 0x01};
        add("4-bit runs", p);
        p.height = -2;
        add("4-bit runs, top row first", p);
        // 5 x 2: a run of five alternating indices 1 and 2; a literal of five (three bytes, padded
        // to four); the end of the picture.
        p.height = 2;
        // The bottom row becomes 1, 2, 1, 2, 1, since an odd run stops on its first index. The
        // literal 34 51 20 gives 3, 4, 5, 1, 2; its last half byte is unused.
        p.width = 5;
        p.pixels = {0x05, 0x12, 0x00, 0x00, 0x00, 0x05, 0x34, 0x51, 0x20, 0x00, 0x00, 0x01};
        add("4-bit runs, alternating and odd literal", p);
    }
    return out;
}

// Four blocks to a row: (17, 9) gives 1 * 4 + 2 = 6, the purple one. There is no range check, so x
// must lie in 0 to 31 and y in 0 to 15.
Rgba jpeg_block_colour(int x, int y) {
    static const Rgba colours[] = {{230, 30, 30, 255},   {30, 200, 40, 255},  {40, 60, 220, 255},
                                   {240, 240, 240, 255}, {250, 220, 20, 255}, {10, 10, 10, 255},
                                   {120, 60, 160, 255},  {128, 128, 128, 255}};
    return colours[(y / 8) * 4 + x / 8];
}

std::vector<NamedPicture> jpeg_kinds(const ScratchDir& dir) {
    std::vector<Rgba> pixels;
    for (int y = 0; y < kJpegHeight; ++y)
        for (int x = 0; x < kJpegWidth; ++x) pixels.push_back(jpeg_block_colour(x, y));
    const auto source = dir / "blocks.ppm";
    write_bytes(source, ppm(kJpegWidth, kJpegHeight, pixels));
    std::vector<NamedPicture> out;
    auto make = [&](const std::string& name, const std::string& command) {
        // `out` grows by one on each call, even after a failure, so each file gets its own number.
        const auto file = dir / ("kind-" + std::to_string(out.size()) + ".jpg");
        const std::string q_in = shell_quote(source.string()), q_out = shell_quote(file.string());
        // The first word picks the encoder. For ffmpeg, `substr(7)` cuts off "ffmpeg " and the
        // rest goes behind the input, where options apply to the output; other commands are plain
        // cjpeg options.
        const bool ffmpeg = command.starts_with("ffmpeg");
        const std::string line = ffmpeg ? "ffmpeg -nostdin -y -i " + q_in + " " + command.substr(7) + " " + q_out
                                        : "cjpeg " + command + " -outfile " + q_out + " " + q_in;
        // A failed encoder leaves an entry with empty bytes instead of dropping it, so the list
        // keeps its length and order and the name shows which kind is lacking.
        out.push_back({name, run_quiet(line) ? read_file_bytes(file) : Bytes{}});
    };
    make("baseline 4:2:0", "-quality 90");
    make("baseline 4:2:2", "-quality 90 -sample 2x1");
    make("baseline 4:4:4", "-quality 90 -sample 1x1");
    make("progressive 4:2:0", "-quality 90 -progressive");
    make("grey", "-quality 90 -grayscale");
    make("grey progressive", "-quality 90 -grayscale -progressive");
    make("RGB", "-quality 90 -rgb");
    make("restart marker every row", "-quality 90 -restart 1");
    make("arithmetic coding", "-quality 90 -arithmetic");
    make("ffmpeg yuvj420p", "ffmpeg -pix_fmt yuvj420p -q:v 2");
    make("ffmpeg yuvj422p", "ffmpeg -pix_fmt yuvj422p -q:v 2");
    make("ffmpeg yuvj444p", "ffmpeg -pix_fmt yuvj444p -q:v 2");
    // Read from the folder of stored pictures, not from `dir`; a file that can't be opened also
    // ends up as empty bytes.
    out.push_back({"CMYK (Adobe, inverted)", read_file_bytes(test_pictures() / "cmyk_blocks.jpg")});
    out.push_back({"YCCK (Adobe)", read_file_bytes(test_pictures() / "ycck_blocks.jpg")});
    return out;
}

std::filesystem::path test_pictures() { return QV_TEST_PICTURES; }

}  // namespace qv::test
