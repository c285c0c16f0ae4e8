#include "app/decks/cover_textures.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "app/state/app_platform.h"
#include "common/text_decoding.h"
#include "library/track_list.h"

namespace qv {

std::expected<DecodedPicture, std::string> decode_cover_picture(std::span<const std::uint8_t> bytes, int max_side) {
    platform::CpuBudget budget(kCoverCpuSeconds);
    return platform::decode_cover(bytes, max_side, kCoverTextureSide, budget);
}

void request_cover_texture(CoverTextures& covers, const TrackList& library, const AppPlatform& platform,
                           std::size_t index, const CoverReader& read) {
    if (index >= library.size() || covers.decoding()) return;
    const Track& track = library[index];
    if (!track.cover_art) return;
    if (covers.find(track.path)) return;
    if (covers.failed_before(track.path, track.cover_art)) return;
    if (!platform.upload_texture) {  // nothing to show a picture with
        covers.remember_failure(track.path, track.cover_art);
        return;
    }

    int max_side = kMaxCoverSide;
    if (platform.max_texture_size > 0) max_side = std::min(max_side, platform.max_texture_size);
    // The thread has copies of all it uses: the track may leave the library, and the application
    // object may go, while it runs.
    Track job;
    job.path = track.path;
    job.cover_art = track.cover_art;
    auto [tx, rx] = channel<SentCover>();
    try {
        std::thread([job = std::move(job), read, max_side, tx = std::move(tx)] {
            try {
                DecodedCover result;
                try {
                    auto bytes = read(job);
                    // Shrunk here, so that the upload in the frame stays small.
                    if (bytes)
                        result = decode_cover_picture(*bytes, max_side);
                    else
                        result = std::unexpected(std::move(bytes.error()));
                } catch (...) {
                    // Whatever the picture had come to is not whole.
                    result = std::unexpected(std::string("cover picture failed"));
                }
                auto [give_back, given_back] = channel<std::vector<std::uint8_t>>();
                (void)tx.send(SentCover{std::move(result), std::move(give_back)});
                // The pixels, once uploaded, are freed here; a picture dropped unseen closes the channel.
                (void)given_back.recv();
            } catch (...) {
                // Nothing leaves the thread; the channel closes without a picture, which counts as a failure.
            }
        }).detach();
    } catch (const std::exception&) {
        // No thread to be had: the card keeps "JACKET".
        covers.remember_failure(track.path, track.cover_art);
        return;
    }
    covers.begin_decoding(track.path, track.cover_art, std::move(rx));
}

void take_decoded_cover(CoverTextures& covers, const TrackList& library, const AppPlatform& platform) {
    auto done = covers.take_finished();
    if (!done) return;
    DecodedCover& result = done->sent.result;
    const auto index = library.find(done->path);
    const bool wanted = index && library[*index].cover_art == done->picture;
    TextureId texture = nullptr;
    const auto whole = [](const DecodedPicture& p) {
        return p.width > 0 && p.height > 0 && p.rgba.size() == static_cast<std::size_t>(p.width) * p.height * 4;
    };
    if (wanted && result && whole(*result) && platform.upload_texture)
        texture = platform.upload_texture("cover:" + to_valid_utf8(done->path), result->width, result->height,
                                          result->rgba.data());
    if (result && done->sent.give_back) (void)done->sent.give_back->send(std::move(result->rgba));
    if (!wanted) return;
    if (!texture) {
        covers.remember_failure(done->path, done->picture);
        return;
    }
    covers.insert(done->path, texture);
}

}  // namespace qv
