#pragma once
// ID3v2 tags built byte by byte, for the reader's tests and the library's tag table.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace qv::testing::id3 {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes be(std::uint32_t v, int n) {
    Bytes out;
    for (int i = n - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}
inline Bytes sync_safe(std::uint32_t v) {
    return {static_cast<std::uint8_t>((v >> 21) & 0x7F), static_cast<std::uint8_t>((v >> 14) & 0x7F),
            static_cast<std::uint8_t>((v >> 7) & 0x7F), static_cast<std::uint8_t>(v & 0x7F)};
}
// What a writer stores after unsynchronisation: a zero after every 0xFF that precedes a zero
// or a byte of 0xE0 and above, or ends the data.
inline Bytes unsync(const Bytes& in) {
    Bytes out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        out.push_back(in[i]);
        if (in[i] == 0xFF && (i + 1 == in.size() || in[i + 1] == 0 || in[i + 1] >= 0xE0)) out.push_back(0);
    }
    return out;
}

inline Bytes frame22(std::string_view id, const Bytes& content) {
    return cat({bytes(id), be(static_cast<std::uint32_t>(content.size()), 3), content});
}
inline Bytes frame23(std::string_view id, const Bytes& content, std::uint8_t format = 0) {
    return cat({bytes(id), be(static_cast<std::uint32_t>(content.size()), 4), {0, format}, content});
}
inline Bytes frame24(std::string_view id, const Bytes& content, std::uint8_t format = 0) {
    return cat({bytes(id), sync_safe(static_cast<std::uint32_t>(content.size())), {0, format}, content});
}
inline Bytes tag(int version, std::uint8_t flags, const Bytes& body, std::optional<std::uint32_t> declared = {}) {
    return cat({bytes("ID3"), {static_cast<std::uint8_t>(version), 0, flags},
                sync_safe(declared.value_or(static_cast<std::uint32_t>(body.size()))), body});
}
inline Bytes latin1(std::string_view s) { return cat({{0}, bytes(s)}); }
inline Bytes utf8(std::string_view s) { return cat({{3}, bytes(s)}); }

}  // namespace qv::testing::id3
