/*
 * Keeps cover textures and remembered failures under a key made from the track's path, plus one
 * slot for a picture being decoded. Replaced, released or cleared textures first move to a retired
 * list, and delete_retired is what destroys them, so call it when no drawing uses them any longer.
 */
#include "app/ui/cover_texture_cache.h"

#include <utility>

#include "common/path_identity.h"

namespace qv {

CoverTextures::~CoverTextures() {
    // The application object goes after the last rendered frame: nothing can draw these any more.
    clear();
    // clear only retires the textures, so the deletion has to follow it.
    delete_retired();
}

std::optional<TextureId> CoverTextures::find(std::string_view path) const {
    auto it = textures_.find(path_key(path));
    if (it == textures_.end()) return std::nullopt;
    return it->second;
}

void CoverTextures::insert(std::string_view path, TextureId texture) {
    // try_emplace leaves an existing entry as it is, so the old id can still be retired before the
    // new one takes its place.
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
    // A failure counts only for the same picture reference; once the path comes with a different
    // one, the answer is false.
    return it != failed_.end() && it->second == picture;
}

void CoverTextures::release(std::string_view path) {
    const std::string key = path_key(path);
    if (auto it = textures_.find(key); it != textures_.end()) {
        retired_.push_back(it->second);
        textures_.erase(it);
    }
    // The failure goes even when no texture was held, so the path starts afresh.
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

void CoverTextures::begin_decoding(std::string path, std::optional<CoverArtRef> picture,
                                   Receiver<SentCover> result) {
    // There is a single slot: starting another decoding before the last was taken drops that one's
    // receiver and result.
    decoding_.emplace(Decoding{std::move(path), std::move(picture), std::move(result)});
}

std::optional<FinishedCover> CoverTextures::take_finished() {
    if (!decoding_) return std::nullopt;
    auto result = decoding_->result.try_recv();
    // Empty means the thread is still working, so the slot stays filled and a later call asks
    // again.
    if (!result && result.error() == RecvError::Empty) return std::nullopt;
    // A thread that could not even send its result closed the channel: the picture failed.
    FinishedCover done{std::move(decoding_->path), std::move(decoding_->picture),
                       result ? std::move(*result)
                              : SentCover{std::unexpected("no result from the picture's thread"), std::nullopt}};
    // Path and picture were moved out above; emptying the slot keeps the same result from being
    // taken twice.
    decoding_.reset();
    return done;
}

}  // namespace qv
