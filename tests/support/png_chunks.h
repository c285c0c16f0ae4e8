#pragma once
// PNG chunks built byte by byte, for the picture decoder's tests and benchmarks, and two hostile
// PNGs: compressed zeros going on after the picture's last row, and compressed data that costs
// work for every few bytes and gives no pixel for it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::testing::png {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

inline void put_be32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

inline std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    // A table a byte at a time: the costly test pictures are tens of megabytes.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
    return ~c;
}

// A chunk: length, type, data, CRC.
inline void put_chunk(Bytes& out, const char* type, const std::uint8_t* data, std::size_t size) {
    put_be32(out, static_cast<std::uint32_t>(size));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + size);
    put_be32(out, crc32(&out[start], out.size() - start));
}
inline void put_chunk(Bytes& out, const char* type, const Bytes& data) { put_chunk(out, type, data.data(), data.size()); }

// The data of every IDAT chunk of `png`, in order: its compressed data whole.
inline Bytes idat_data(const Bytes& png) {
    Bytes data;
    for (std::size_t i = 8; i + 12 <= png.size();) {
        const std::size_t n = be32(&png[i]);
        if (n > png.size() - i - 12) break;
        if (png[i + 4] == 'I' && png[i + 5] == 'D' && png[i + 6] == 'A' && png[i + 7] == 'T')
            data.insert(data.end(), png.begin() + static_cast<std::ptrdiff_t>(i + 8),
                        png.begin() + static_cast<std::ptrdiff_t>(i + 8 + n));
        i += 12 + n;
    }
    return data;
}

// `example` is png_1x1_16MB_of_zeros_after_the_row.png (its one IDAT chunk right after IHDR): the
// same picture with `more` bytes more of its deflated zeros, each of which inflates to 1,032 zero
// bytes, in IDAT chunks of 1 MiB (no longer chunk is taken). The stream's Adler-32 is left as it
// was; no decoder that gives up in time reaches it.
inline Bytes with_more_zeros_after_the_row(const Bytes& example, std::size_t more) {
    constexpr std::size_t kIdat = 33, kData = kIdat + 8, kZeroRun = 26;
    const std::size_t length = be32(&example[kIdat]);
    Bytes z(example.begin() + kData, example.begin() + kData + kZeroRun);
    z.insert(z.end(), more, 0);
    z.insert(z.end(), example.begin() + kData + kZeroRun, example.begin() + static_cast<std::ptrdiff_t>(kData + length));
    Bytes out(example.begin(), example.begin() + kIdat);
    constexpr std::size_t kChunk = 1 << 20;
    for (std::size_t at = 0; at < z.size(); at += kChunk)
        put_chunk(out, "IDAT", z.data() + at, std::min(kChunk, z.size() - at));
    out.insert(out.end(), example.begin() + static_cast<std::ptrdiff_t>(kData + length + 4), example.end());
    return out;
}

// A 1 x 1 grey PNG whose compressed data begins with `blocks` empty blocks, each with Huffman
// codes of its own (92 bits): no pixel for any of them, and the decoder builds the tables of
// each. About 87 ms of ISA-L's inflating per MB here. IDAT chunks of 1 MiB.
inline Bytes with_empty_coded_blocks(std::size_t blocks) {
    Bytes z = {0x78, 0x01};
    std::uint32_t bits = 0;
    int count = 0;
    const auto put = [&](std::uint32_t value, int n) {  // least significant bit first
        bits |= value << count;
        count += n;
        for (; count >= 8; count -= 8, bits >>= 8) z.push_back(static_cast<std::uint8_t>(bits));
    };
    const auto block = [&] {
        put(0, 1);   // not the last block
        put(2, 2);   // its own codes
        put(0, 5);   // 257 literal and length codes
        put(1, 5);   // 2 distance codes
        put(14, 4);  // 18 code length codes, in their fixed order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1:
        for (int i = 0; i < 18; ++i) put(i == 2 || i == 17 ? 1 : 0, 3);  // only 18 and 1, one bit each
        put(0, 1);                        // literal 0: length 1
        put(1, 1), put(138 - 11, 7);      // 138 zeros
        put(1, 1), put(117 - 11, 7);      // 117 zeros: literals 1-255
        put(0, 1), put(0, 1), put(0, 1);  // the end code and both distances: length 1
        put(1, 1);                        // the end of the block
    };
    z.reserve(blocks / 2 * 23 + 64);
    // Two blocks are 23 whole bytes: written once, then copied.
    if (blocks >= 2) {
        block();
        block();
        const Bytes pair(z.begin() + 2, z.end());
        for (std::size_t b = 2; b + 2 <= blocks; b += 2) z.insert(z.end(), pair.begin(), pair.end());
    }
    if (blocks % 2 == 1) block();
    put(1, 1);  // the last block: stored, holding the row (filter byte and grey)
    put(0, 2);
    if (count > 0) put(0, 8 - count);
    const Bytes row = {0, 0x80};
    z.insert(z.end(), {2, 0, 0xFD, 0xFF});
    z.insert(z.end(), row.begin(), row.end());
    std::uint32_t a = 1, b = 0;  // Adler-32 of the row
    for (std::uint8_t byte : row) a += byte, b += a;
    put_be32(z, b << 16 | a);
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    put_chunk(out, "IHDR", Bytes{0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
    constexpr std::size_t kChunk = 1 << 20;
    for (std::size_t at = 0; at < z.size(); at += kChunk)
        put_chunk(out, "IDAT", z.data() + at, std::min(kChunk, z.size() - at));
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

}  // namespace qv::testing::png
