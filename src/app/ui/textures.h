#pragma once
// Textures of the window: how pictures reach the GPU and leave it.

#include <cstdint>
#include <functional>
#include <string>

namespace qv {

// A texture handed to Dear ImGui; `id` is what ImGui::Image and the draw lists take.
using TextureId = void*;

// Uploads 8-bit RGBA pixels as a texture with linear filtering. The shell gives one that makes
// OpenGL textures; tests give their own.
using TextureUploader =
    std::function<TextureId(const std::string& name, int width, int height, const std::uint8_t* rgba)>;
// Releases a texture made by the uploader; only once no draw list of a frame still to be
// rendered refers to it.
using TextureDeleter = std::function<void(TextureId)>;

}  // namespace qv
