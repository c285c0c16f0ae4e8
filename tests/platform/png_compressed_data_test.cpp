// A PNG's compressed data: however it is deflated and cut into IDAT chunks, the picture comes out
// the same; a stream that ends too soon, goes on after the rows, or is damaged refuses the
// picture; compressed data that costs work without giving pixels is given up at the budget.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/image_decoder.h"
#include "platform/support/picture_bytes.h"
#include "platform/support/picture_kinds.h"
#include "support/png_chunks.h"

namespace qv::platform {
namespace {

using test::Bytes;

std::expected<DecodedImage, std::string> decode(const Bytes& bytes) {
    CpuBudget budget(600.0);
    return decode_cover(bytes, 4096, 4096, budget);
}

// A PNG written by test::png, taken apart around its one IDAT chunk.
struct PngParts {
    Bytes before;  // signature and the chunks before IDAT
    Bytes stream;  // IDAT's data: a zlib stream
    Bytes after;   // the chunks after it
};

PngParts parts(const Bytes& file) {
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::size_t n = testing::png::be32(&file[at]);
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0)
            return {Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at)),
                    Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          file.begin() + static_cast<std::ptrdiff_t>(at + 8 + n)),
                    Bytes(file.begin() + static_cast<std::ptrdiff_t>(at + 12 + n), file.end())};
        at += 12 + n;
    }
    ADD_FAILURE() << "no IDAT chunk";
    return {};
}

Bytes inflated(const Bytes& stream) {
    Bytes out(1 << 20);
    uLongf size = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size())), Z_OK);
    out.resize(size);
    return out;
}

Bytes deflated(const Bytes& raw, int level = 9) {
    Bytes out(compressBound(static_cast<uLong>(raw.size())));
    uLongf size = static_cast<uLongf>(out.size());
    EXPECT_EQ(compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level), Z_OK);
    out.resize(size);
    return out;
}

// `p` with `stream` as its compressed data, in IDAT chunks of `piece` bytes (0: one chunk),
// after an empty IDAT chunk when `empty_first`; `extra` chunks go after them.
Bytes with_stream(const PngParts& p, const Bytes& stream, std::size_t piece = 0, bool empty_first = false,
                  const Bytes& extra = {}) {
    Bytes out = p.before;
    if (empty_first) testing::png::put_chunk(out, "IDAT", nullptr, 0);
    if (piece == 0) piece = stream.size();
    for (std::size_t at = 0; at < stream.size(); at += piece)
        testing::png::put_chunk(out, "IDAT", stream.data() + at, std::min(piece, stream.size() - at));
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), p.after.begin(), p.after.end());
    return out;
}

// 200 x 30 RGB of noise in which every row repeats the one two rows up: matches 1,202 bytes back.
Bytes noise_picture() {
    std::mt19937 random(7);
    std::vector<Bytes> rows;
    for (int y = 0; y < 30; ++y) {
        if (y >= 2) {
            rows.push_back(rows[static_cast<std::size_t>(y) - 2]);
            continue;
        }
        Bytes row(600);
        for (auto& b : row) b = static_cast<std::uint8_t>(random());
        rows.push_back(row);
    }
    return test::png({200, 30, 8, 2, rows, {}, {}, false});
}

TEST(PngCompressedData, EveryKindDeflatedAndCutIntoChunksAnyWayGivesTheSamePicture) {
    std::vector<test::NamedPicture> pictures = test::png_kinds();
    pictures.push_back({"200 x 30 RGB of noise", noise_picture()});
    for (const test::NamedPicture& k : pictures) {
        SCOPED_TRACE(k.name);
        const auto want = decode(k.bytes);
        ASSERT_TRUE(want) << want.error();
        const PngParts p = parts(k.bytes);
        const Bytes raw = inflated(p.stream);
        struct Form {
            const char* name;
            Bytes file;
        };
        const Form forms[] = {
            {"level 9", with_stream(p, deflated(raw, 9))},
            {"level 1", with_stream(p, deflated(raw, 1))},
            {"chunks of 1 byte", with_stream(p, deflated(raw), 1)},
            {"chunks of 5 bytes after an empty one", with_stream(p, deflated(raw), 5, true)},
            {"chunks of 64 KiB", with_stream(p, deflated(raw), 1 << 16)},
        };
        for (const Form& f : forms) {
            SCOPED_TRACE(f.name);
            const auto image = decode(f.file);
            ASSERT_TRUE(image) << image.error();
            EXPECT_EQ(image->width, want->width);
            EXPECT_EQ(image->height, want->height);
            EXPECT_EQ(image->rgba, want->rgba);
        }
    }
}

TEST(PngCompressedData, DataThatEndsTooSoonGoesOnOrIsDamagedRefusesThePicture) {
    const Bytes file = noise_picture();
    const auto want = decode(file);
    ASSERT_TRUE(want) << want.error();
    const PngParts p = parts(file);
    const Bytes raw = inflated(p.stream);
    const Bytes good = deflated(raw);
    const auto changed = [&](auto change) {
        Bytes z = good;
        change(z);
        return z;
    };
    const Bytes short_of_a_row(raw.begin(), raw.end() - 601);
    Bytes a_row_more = raw;
    a_row_more.insert(a_row_more.end(), raw.begin(), raw.begin() + 601);
    Bytes other_data;
    testing::png::put_chunk(other_data, "IDAT", Bytes{1, 2, 3, 4, 5});
    struct Case {
        const char* name;
        Bytes file;
        const char* error;  // nullptr: decoded as the picture is
    };
    const Case cases[] = {
        {"the stream ends a row short", with_stream(p, deflated(short_of_a_row)), "Not enough image data"},
        {"the rows are whole, the stream's end is missing", with_stream(p, Bytes(good.begin(), good.end() - 4)),
         "Not enough image data"},
        {"the same, in chunks of 7 bytes", with_stream(p, Bytes(good.begin(), good.end() - 4), 7),
         "Not enough image data"},
        {"a row more than the picture has", with_stream(p, deflated(a_row_more)), "IDAT: Too much image data"},
        {"data after the stream's end, in its chunk",
         with_stream(p, changed([](Bytes& z) { z.insert(z.end(), {0, 0, 0}); })), "IDAT: Extra compressed data"},
        {"a wrong Adler-32", with_stream(p, changed([](Bytes& z) { z.back() ^= 1; })), "IDAT: incorrect data check"},
        {"a wrong header check", with_stream(p, changed([](Bytes& z) { z[1] ^= 1; })),
         "IDAT: incorrect header check"},
        {"a preset dictionary", with_stream(p, Bytes{0x78, 0xBB, 0, 0, 0, 1, 3, 0}), "IDAT: preset dictionary"},
        {"a block of the reserved type", with_stream(p, Bytes{0x78, 0x01, 0x07, 0, 0, 0, 0}),
         "IDAT: invalid block type"},
        {"the file ends inside the data", Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2)),
         "PNG cut short"},
        {"an IDAT chunk after the stream's end is not read", with_stream(p, good, 0, false, other_data), nullptr},
        {"a header stating a 256-byte window for matches further back",
         with_stream(p, changed([](Bytes& z) {
                         z[0] = 0x08;
                         std::uint8_t flags = z[1] & 0xE0;
                         z[1] = static_cast<std::uint8_t>(flags + (31 - (0x0800 + flags) % 31) % 31);
                     })),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = decode(c.file);
        if (!c.error) {
            ASSERT_TRUE(image) << image.error();
            EXPECT_EQ(image->rgba, want->rgba);
            continue;
        }
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error(), std::string("undecodable picture: ") + c.error);
    }
}

Bytes example(const char* name) { return test::read_file_bytes(test::test_pictures() / name); }

TEST(PngCompressedData, EndlessZerosAfterTheRowAreRefusedOnceTheRowIsWhole) {
    // 1 MiB more of deflated zeros (1 GiB once inflated): refused after a few pieces of it.
    const Bytes endless =
        testing::png::with_more_zeros_after_the_row(example("png_1x1_16MB_of_zeros_after_the_row.png"), 1 << 20);
    CpuBudget budget(600.0);
    const auto image = decode_cover(endless, 4096, 512, budget);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), "undecodable picture: IDAT: Too much image data");
    EXPECT_LT(budget.checks(BudgetPoint::PngInput), 10u);
}

TEST(PngCompressedData, EmptyCodedBlocksAreGivenUpWhileTheyAreInflated) {
    // 10,000 blocks (115 KB) that give no pixel, inflated 4 KiB at a time: a check of the budget
    // every few hundred blocks. Here each check at the PNG's data counts as 50 ms.
    const Bytes blocks = testing::png::with_empty_coded_blocks(10'000);
    struct Reads {
        int n = 0;
        double steady = 0;
    } reads;
    const BudgetClock clock{[](void* c, BudgetPoint at) {
                                auto& r = *static_cast<Reads*>(c);
                                if (at == BudgetPoint::PngInput) ++r.n;
                                return r.n >= 18 ? 0.9 : r.n * 0.05;
                            },
                            [](void* c) { return static_cast<Reads*>(c)->steady += 100; }, &reads};
    CpuBudget budget(0.9, clock);
    const auto image = decode_cover(blocks, 4096, 512, budget);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error(), "picture given up: more than 0.90 s of CPU (at PNG data)");
    EXPECT_EQ(reads.n, 18);
    // Without a bound the same picture decodes: the blocks are legal, only costly.
    const auto whole = decode(blocks);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->rgba, (std::vector<std::uint8_t>{0x80, 0x80, 0x80, 0xFF}));
}

}  // namespace
}  // namespace qv::platform
