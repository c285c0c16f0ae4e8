#include "app/decks/cover_textures.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "app/app_platform.h"
#include "common/path_identity.h"
#include "common/text_decoding.h"
#include "library/track_list.h"

namespace qv {

std::expected<DecodedPicture, std::string> decode_cover_picture(std::span<const std::uint8_t> bytes, int max_side) {
    return platform::decode_image(bytes, max_side);
}

CoverTextures::~CoverTextures() {
    // The application object goes after the last rendered frame: nothing can draw these any more.
    clear();
    delete_retired();
}

std::optional<TextureId> CoverTextures::find(std::string_view path) const {
    auto it = textures_.find(path_key(path));
    if (it == textures_.end()) return std::nullopt;
    return it->second;
}

void CoverTextures::insert(std::string_view path, TextureId texture) {
    auto [it, added] = textures_.try_emplace(path_key(path), texture);
    if (!added) {
        retired_.push_back(it->second);
        it->second = texture;
    }
    failed_.erase(it->first);
}

void CoverTextures::remember_failure(std::string_view path, const std::optional<CoverArtRef>& picture) {
    failed_[path_key(path)] = picture;
}

bool CoverTextures::failed_before(std::string_view path, const std::optional<CoverArtRef>& picture) const {
    auto it = failed_.find(path_key(path));
    return it != failed_.end() && it->second == picture;
}

void CoverTextures::release(std::string_view path) {
    const std::string key = path_key(path);
    if (auto it = textures_.find(key); it != textures_.end()) {
        retired_.push_back(it->second);
        textures_.erase(it);
    }
    failed_.erase(key);
}

void CoverTextures::clear() {
    for (auto& [key, texture] : textures_) retired_.push_back(texture);
    textures_.clear();
    failed_.clear();
}

void CoverTextures::delete_retired() {
    if (delete_texture)
        for (TextureId t : retired_) delete_texture(t);
    retired_.clear();
}

void CoverTextures::begin_decoding(std::string path, std::optional<CoverArtRef> picture, Receiver<DecodedCover> result) {
    decoding_.emplace(Decoding{std::move(path), std::move(picture), std::move(result)});
}

std::optional<FinishedCover> CoverTextures::take_finished() {
    if (!decoding_) return std::nullopt;
    auto result = decoding_->result.try_recv();
    if (!result && result.error() == RecvError::Empty) return std::nullopt;
    // A thread that could not even send its result closed the channel: the picture failed.
    FinishedCover done{std::move(decoding_->path), std::move(decoding_->picture),
                       result ? std::move(*result) : DecodedCover(std::unexpected("no result from the picture's thread"))};
    decoding_.reset();
    return done;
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
    auto [tx, rx] = channel<DecodedCover>();
    try {
        std::thread([job = std::move(job), read, max_side, tx = std::move(tx)] {
            try {
                DecodedCover result = std::unexpected(std::string("picture reader failed"));
                try {
                    auto bytes = read(job);
                    if (bytes)
                        result = decode_cover_picture(*bytes, max_side);
                    else
                        result = std::unexpected(std::move(bytes.error()));
                } catch (...) {
                    // The failure set above stands.
                }
                (void)tx.send(std::move(result));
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
    const auto index = library.find(done->path);
    if (!index || library[*index].cover_art != done->picture) return;
    TextureId texture = nullptr;
    if (done->result && platform.upload_texture)
        texture = platform.upload_texture("cover:" + to_valid_utf8(done->path), done->result->width,
                                          done->result->height, done->result->rgba.data());
    if (!texture) {
        covers.remember_failure(done->path, done->picture);
        return;
    }
    covers.insert(done->path, texture);
}

}  // namespace qv
