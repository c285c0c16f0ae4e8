/*
 * Hands the caller a static table of the audio and cover decoder functions, or null when its abi
 * differs from kModuleAbi.
 */
#include "platform/modules.h"
#include "platform/modules/media/cover_decoders.h"
#include "platform/modules/media/ffmpeg_media.h"
#include "platform/shared_module.h"

namespace qv::platform {

QV_MODULE_ENTRY const void* qv_media_module(std::uint32_t abi) {
    static const MediaModule table{&open_ffmpeg_decoder, &decode_cover_in_module};
    return abi == kModuleAbi ? &table : nullptr;
}

}  // namespace qv::platform
