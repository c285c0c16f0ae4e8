/*
 * Switches the calling thread's floating-point unit to treat subnormal numbers as zero, and puts
 * the start and stop of SDL's audio subsystem behind one mutex, where each successful acquire is
 * to be paired with one release.
 */
#include "platform/sdl_audio.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

#include <cstdint>
#include <mutex>

namespace qv::platform {

void enable_flush_to_zero() noexcept {
#if defined(__SSE__) || defined(__x86_64__)
    _MM_SET_FLUSH_ZERO_MODE(_MM_FLUSH_ZERO_ON);
    _MM_SET_DENORMALS_ZERO_MODE(_MM_DENORMALS_ZERO_ON);
#elif defined(__aarch64__)
    std::uint64_t fpcr;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(fpcr));
    // This one bit covers subnormal inputs and results alike, where SSE needs two modes.
    fpcr |= (std::uint64_t{1} << 24);  // FZ
    __asm__ __volatile__("msr fpcr, %0" : : "r"(fpcr));
#endif
}

namespace {
std::mutex g_sdl_audio_mutex;
}  // namespace

std::expected<void, std::string> acquire_sdl_audio() {
    std::lock_guard lock(g_sdl_audio_mutex);
    // The text is copied out because SDL reuses its error buffer.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::unexpected(std::string(SDL_GetError()));
    return {};
}

void release_sdl_audio() {
    std::lock_guard lock(g_sdl_audio_mutex);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace qv::platform
