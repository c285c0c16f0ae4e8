#include "app/decks/cover_textures.h"

#include <algorithm>

#include "app/state/app_platform.h"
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

void load_cover_texture(CoverTextures& covers, const TrackList& library, const AppPlatform& platform, std::size_t index,
                        const CoverReader& read) {
    if (index >= library.size()) return;
    const Track& track = library[index];
    if (!track.cover_art) return;
    if (covers.find(track.path)) return;
    if (covers.failed_before(track.path, track.cover_art)) return;

    int max_side = kMaxCoverSide;
    if (platform.max_texture_size > 0) max_side = std::min(max_side, platform.max_texture_size);
    auto bytes = read(track);
    auto picture = bytes ? decode_cover_picture(*bytes, max_side)
                         : std::expected<DecodedPicture, std::string>(std::unexpected(bytes.error()));
    if (!picture || !platform.upload_texture) {
        covers.remember_failure(track.path, track.cover_art);
        return;
    }
    const TextureId texture = platform.upload_texture("cover:" + to_valid_utf8(track.path), picture->width,
                                                          picture->height, picture->rgba.data());
    if (!texture) {
        covers.remember_failure(track.path, track.cover_art);
        return;
    }
    covers.insert(track.path, texture);
}

}  // namespace qv
