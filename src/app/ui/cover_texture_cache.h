#pragma once
// The deck cards' cover textures, kept by track path. Reading, decoding and uploading the pictures
// is the decks' work (decks/cover_textures.h).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/ui/textures.h"
#include "common/channel.h"
#include "library/track.h"
#include "platform/image_decoder.h"

namespace qv {

using DecodedPicture = platform::DecodedImage;  // 8-bit RGBA at the size shown, top row first
// A picture decoded, or why it could not be.
using DecodedCover = std::expected<DecodedPicture, std::string>;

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

}  // namespace qv
