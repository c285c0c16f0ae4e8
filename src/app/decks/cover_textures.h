#pragma once
// Cover pictures of the tracks on the deck cards: decoded once per track into a GUI texture,
// refused when they are larger than a texture may be, and given back to the GPU only after the
// frame whose draw lists may still show them has been rendered.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/ui/textures.h"
#include "library/track.h"
#include "platform/image_decoder.h"

namespace qv {

struct AppPlatform;
class TrackList;

// The largest side a cover picture may have (smaller when the GL limit is smaller).
inline constexpr int kMaxCoverSide = 4096;

using DecodedPicture = platform::DecodedImage;  // 8-bit RGBA at the picture's own size, top row first

// Decodes a PNG, JPEG or BMP picture (recognised by its content) to 8-bit RGBA at its own size.
// The dimensions are read first: a side above `max_side` is refused before any pixel is decoded.
std::expected<DecodedPicture, std::string> decode_cover_picture(std::span<const std::uint8_t> bytes, int max_side);

// The textures by track path, the tracks whose picture failed, and the textures waiting for the
// end of a rendered frame. Owns every texture in it: what is left goes with it.
class CoverTextures {
public:
    CoverTextures() = default;
    CoverTextures(const CoverTextures&) = delete;
    CoverTextures& operator=(const CoverTextures&) = delete;
    ~CoverTextures();

    TextureDeleter delete_texture;

    std::optional<TextureId> find(std::string_view path) const;
    std::size_t size() const { return textures_.size(); }
    void insert(std::string_view path, TextureId texture);

    // A picture that failed stays failed for this track until the track's picture reference
    // changes (the track was rebuilt from its file).
    void remember_failure(std::string_view path, const std::optional<CoverArtRef>& picture);
    bool failed_before(std::string_view path, const std::optional<CoverArtRef>& picture) const;

    // Takes a track's texture out of use (its track left the library); the GPU copy goes once
    // the frame being built has been rendered.
    void release(std::string_view path);
    // All of them, when the library and the QUEUE are cleared.
    void clear();
    // Called at the start of a frame: the previous frame, the last that could draw them, is done.
    void delete_retired();
    std::size_t retired_count() const { return retired_.size(); }

private:
    std::unordered_map<std::string, TextureId> textures_;                 // path key → texture
    std::unordered_map<std::string, std::optional<CoverArtRef>> failed_;  // path key → the picture that failed
    std::vector<TextureId> retired_;
};

// The encoded picture bytes of a track, read from its file.
using CoverReader = std::function<std::expected<std::vector<std::uint8_t>, std::string>(const Track&)>;

// Makes sure the cover texture of the library track at `index` exists: reads and decodes its
// picture once; a picture that cannot be read or decoded shows "JACKET" and is not tried again.
void load_cover_texture(CoverTextures& covers, const TrackList& library, const AppPlatform& platform, std::size_t index,
                        const CoverReader& read);

}  // namespace qv
