#pragma once
// The PNG pictures the executable carries inside itself.

#include <cstdint>
#include <span>

namespace qv {

std::span<const std::uint8_t> icon_png();  // 256 x 256 RGBA, the window icon
std::span<const std::uint8_t> skin_png();  // 372 x 207, the deck picture the platters are cut from

}  // namespace qv
