#pragma once
// The audio decoder that the media module carries, over FFmpeg. The program reaches it through
// `AudioDecoder::open`, which loads the module first.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/audio_decoder.h"

namespace qv::platform {

std::expected<std::unique_ptr<AudioDecoder>, std::string> open_ffmpeg_decoder(const std::filesystem::path& path,
                                                                             DecodeLayout layout);

}  // namespace qv::platform
