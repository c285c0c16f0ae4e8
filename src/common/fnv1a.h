/*
 * Hashes text or raw bytes to 64 bits; passing an earlier result as `hash` continues it over
 * further bytes.
 */
#pragma once
// 64-bit FNV-1a.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qv {

constexpr std::uint64_t kFnv1aOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnv1aPrime = 0x100000001b3ull;

constexpr std::uint64_t fnv1a_64(std::string_view bytes, std::uint64_t hash = kFnv1aOffset) {
    for (char c : bytes) {
        // Without the cast, a negative char would sign-extend and flip the upper 56 bits too.
        hash ^= static_cast<std::uint8_t>(c);
        hash *= kFnv1aPrime;
    }
    return hash;
}

inline std::uint64_t fnv1a_64(std::span<const std::byte> bytes, std::uint64_t hash = kFnv1aOffset) {
    for (std::byte b : bytes) {
        hash ^= static_cast<std::uint8_t>(b);
        hash *= kFnv1aPrime;
    }
    return hash;
}

}  // namespace qv
