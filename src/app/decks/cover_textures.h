#pragma once
// Cover pictures of the tracks on the deck cards: read from the music file and decoded once per
// track on a thread of their own, one at a time, then uploaded into a GUI texture on the main
// thread; refused when they are larger than a texture may be. The textures are kept, and given
// back to the GPU, by `CoverTextures` (ui/cover_texture_cache.h).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/ui/cover_texture_cache.h"
#include "library/track.h"

namespace qv {

struct AppPlatform;
class TrackList;

// The largest side a cover picture may have (smaller when the GL limit is smaller).
inline constexpr int kMaxCoverSide = 4096;

// The largest side of a cover's texture. The card draws a cover at most 166 points wide (104 x
// 1.6), so this keeps it sharp at three pixels a point, while the upload, which the main thread
// does inside a frame, stays near a megabyte (the 64 MB of a 4096 x 4096 picture took 60-80 ms
// there with Mesa's software OpenGL).
inline constexpr int kCoverTextureSide = 512;

// The cover thread's CPU for one picture's decode and shrink is bounded by 1 s, whatever the
// picture's bytes: the decoders give up at this much, checking every few milliseconds at most,
// so that the last stretch between two checks stays inside the bound.
inline constexpr double kCoverCpuSeconds = 0.9;

// Decodes a PNG, JPEG or BMP picture (recognised by its content) to 8-bit RGBA, shrunk to at most
// kCoverTextureSide a side (its larger side that, the aspect kept), within kCoverCpuSeconds of
// the calling thread's CPU. The dimensions are read first: a side above `max_side` is refused
// before any pixel is decoded.
std::expected<DecodedPicture, std::string> decode_cover_picture(std::span<const std::uint8_t> bytes, int max_side);

// The encoded picture bytes of a track, read from its file.
using CoverReader = std::function<std::expected<std::vector<std::uint8_t>, std::string>(const Track&)>;

// Asks for the cover texture of the library track at `index`: unless the track has its texture,
// its picture failed before or another picture is being decoded, its picture is read with `read`
// and decoded on a thread of its own. The card shows "JACKET" until the texture is there; a
// picture that cannot be read or decoded is not tried again. `read` runs on that thread and may
// outlive the application object: it must hold what it uses.
void request_cover_texture(CoverTextures& covers, const TrackList& library, const AppPlatform& platform,
                           std::size_t index, const CoverReader& read);

// Takes the picture decoded since the last look, if there is one, without waiting: uploads it as
// its track's texture, or notes that it failed. A picture whose track has left the library, or
// has another picture now, since it was asked for is dropped.
void take_decoded_cover(CoverTextures& covers, const TrackList& library, const AppPlatform& platform);

}  // namespace qv
