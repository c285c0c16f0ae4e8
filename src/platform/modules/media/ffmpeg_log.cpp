/*
 * Installs an empty FFmpeg log callback once per process; concurrent first calls wait until it is
 * in place.
 */
#include "platform/modules/media/ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <mutex>

namespace qv::platform {
namespace {

void silent_log(void*, int, const char*, va_list) {}

}  // namespace

void silence_ffmpeg_log() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(silent_log); });
}

}  // namespace qv::platform
