#pragma once
// The decoders that the media module carries, over FFmpeg. The program reaches them through
// `AudioDecoder::open` and `decode_image`, which load the module first.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "platform/audio_decoder.h"
#include "platform/image_decoder.h"

namespace qv::platform {

std::expected<std::unique_ptr<AudioDecoder>, std::string> open_ffmpeg_decoder(const std::filesystem::path& path,
                                                                             DecodeLayout layout);
std::expected<DecodedImage, std::string> decode_image_with_ffmpeg(std::span<const std::uint8_t> bytes, int max_side);

}  // namespace qv::platform
