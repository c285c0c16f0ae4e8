#pragma once
// Cover pictures of the tracks on the deck cards: read from the music file and decoded once per
// track on a thread of their own, one at a time, then uploaded into a GUI texture on the main
// thread; refused when they are larger than a texture may be, and given back to the GPU only
// after the frame whose draw lists may still show them has been rendered.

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
#include "common/channel.h"
#include "library/track.h"
#include "platform/image_decoder.h"

namespace qv {

struct AppPlatform;
class TrackList;

// The largest side a cover picture may have (smaller when the GL limit is smaller).
inline constexpr int kMaxCoverSide = 4096;

using DecodedPicture = platform::DecodedImage;  // 8-bit RGBA at the picture's own size, top row first
// A picture decoded, or why it could not be.
using DecodedCover = std::expected<DecodedPicture, std::string>;

// Decodes a PNG, JPEG or BMP picture (recognised by its content) to 8-bit RGBA at its own size.
// The dimensions are read first: a side above `max_side` is refused before any pixel is decoded.
std::expected<DecodedPicture, std::string> decode_cover_picture(std::span<const std::uint8_t> bytes, int max_side);

// The largest side of a cover's texture. The card draws a cover at most 166 points wide (104 x
// 1.6), so this keeps it sharp at three pixels a point, while the upload, which the main thread
// does inside a frame, stays near a megabyte (the 64 MB of a 4096 x 4096 picture took 60-80 ms
// there with Mesa's software OpenGL).
inline constexpr int kCoverTextureSide = 512;

// Shrinks a picture by the smallest whole factor that brings both sides to at most `largest`,
// each pixel the mean of its block weighted by alpha (so that no colour bleeds out of a clear
// part); a picture that fits comes back as it is.
DecodedPicture shrink_cover_picture(DecodedPicture picture, int largest);

// What a picture's thread sends: the picture or why not, and where its pixels go back once they
// are uploaded, so that their memory is freed on that thread. Freed on the main thread, the last
// block of the decoder's memory pool could hand tens of megabytes back to the system inside a
// frame (9 ms after a 4096 x 4096 progressive JPEG).
struct SentCover {
    DecodedCover result;
    std::optional<Sender<std::vector<std::uint8_t>>> give_back;
};

// A picture that came from its thread, with the track path and picture it was asked for.
struct FinishedCover {
    std::string path;
    std::optional<CoverArtRef> picture;
    SentCover sent;
};

// The textures by track path, the tracks whose picture failed, the picture being decoded and the
// textures waiting for the end of a rendered frame. Owns every texture in it: what is left goes
// with it.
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

    // The one picture being read and decoded on its thread: the track path and picture asked
    // for, and the channel its result comes on. Dropping the channel (with the application
    // object) leaves the thread to finish on its own and its result to go nowhere.
    bool decoding() const { return decoding_.has_value(); }
    void begin_decoding(std::string path, std::optional<CoverArtRef> picture, Receiver<SentCover> result);
    // The picture once its thread has sent it, without waiting; afterwards nothing is being decoded.
    std::optional<FinishedCover> take_finished();

private:
    struct Decoding {
        std::string path;
        std::optional<CoverArtRef> picture;
        Receiver<SentCover> result;
    };

    std::unordered_map<std::string, TextureId> textures_;                 // path key → texture
    std::unordered_map<std::string, std::optional<CoverArtRef>> failed_;  // path key → the picture that failed
    std::vector<TextureId> retired_;
    std::optional<Decoding> decoding_;
};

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
