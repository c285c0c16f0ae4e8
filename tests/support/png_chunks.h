#pragma once
// PNG chunks built byte by byte, for the picture decoder's tests and benchmarks, and the one
// hostile PNG whose cost has no end: compressed zeros going on after the picture's last row.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv::testing::png {

using Bytes = std::vector<std::uint8_t>;

inline void put_be32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

inline std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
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

// `example` is png_1x1_16MB_of_zeros_after_the_row.png (its one IDAT chunk right after IHDR): the
// same picture with `more` bytes more of its deflated zeros, each of which inflates to 1,032 zero
// bytes, in IDAT chunks of 1 MiB (no longer chunk is taken). The stream's Adler-32 is left as it
// was; no decoder that gives up in time reaches it.
inline Bytes with_more_zeros_after_the_row(const Bytes& example, std::size_t more) {
    constexpr std::size_t kIdat = 33, kData = kIdat + 8, kZeroRun = 26;
    const std::size_t length = static_cast<std::size_t>(example[kIdat]) << 24 |
                               static_cast<std::size_t>(example[kIdat + 1]) << 16 |
                               static_cast<std::size_t>(example[kIdat + 2]) << 8 | example[kIdat + 3];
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

}  // namespace qv::testing::png
