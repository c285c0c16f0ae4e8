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
    return platform::decode_image(bytes, max_side);
}

DecodedPicture shrink_cover_picture(DecodedPicture picture, int largest) {
    const int w = picture.width, h = picture.height;
    if (largest < 1 || (w <= largest && h <= largest)) return picture;
    const int k = std::max((w + largest - 1) / largest, (h + largest - 1) / largest);
    DecodedPicture out;
    out.width = (w + k - 1) / k;
    out.height = (h + k - 1) / k;
    out.rgba.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    // One row of blocks at a time: colour sums weighted by alpha, alpha sums and pixel counts.
    std::vector<std::uint64_t> sums(static_cast<std::size_t>(out.width) * 4);
    std::vector<std::uint32_t> counts(static_cast<std::size_t>(out.width));
    for (int oy = 0; oy < out.height; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(counts.begin(), counts.end(), 0);
        for (int y = oy * k; y < std::min(h, (oy + 1) * k); ++y) {
            const std::uint8_t* p = &picture.rgba[static_cast<std::size_t>(y) * w * 4];
            for (int x = 0; x < w; ++x, p += 4) {
                std::uint64_t* s = &sums[static_cast<std::size_t>(x / k) * 4];
                const std::uint64_t a = p[3];
                s[0] += p[0] * a;
                s[1] += p[1] * a;
                s[2] += p[2] * a;
                s[3] += a;
                ++counts[static_cast<std::size_t>(x / k)];
            }
        }
        std::uint8_t* q = &out.rgba[static_cast<std::size_t>(oy) * out.width * 4];
        for (int ox = 0; ox < out.width; ++ox, q += 4) {
            const std::uint64_t* s = &sums[static_cast<std::size_t>(ox) * 4];
            const std::uint64_t n = counts[static_cast<std::size_t>(ox)];
            for (int c = 0; c < 3; ++c) q[c] = s[3] ? static_cast<std::uint8_t>((s[c] + s[3] / 2) / s[3]) : 0;
            q[3] = static_cast<std::uint8_t>((s[3] + n / 2) / n);
        }
    }
    return out;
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
                    if (bytes)
                        result = decode_cover_picture(*bytes, max_side);
                    else
                        result = std::unexpected(std::move(bytes.error()));
                    // Shrunk here, so that the upload in the frame stays small.
                    if (result) result = shrink_cover_picture(std::move(*result), kCoverTextureSide);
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
