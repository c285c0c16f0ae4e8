/*
 * Reads the smoke-test path from the arguments, runs that test over the engine's channels and
 * builds the window's options. The test sends both commands first, then only reads events until
 * the track's end, a failure or a time limit settles the result. It passes only if the track gave
 * a signal and also moved forward.
 */
#include "app/shell/program_entry.h"

#include <chrono>
#include <cstdlib>

#include <stb_image.h>

#include "app/shell/embedded_assets.h"

namespace qv {

std::optional<std::string> audio_smoke_path(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i)
        if (args[i] == "--audio-smoke") {
            if (i + 1 < args.size()) return args[i + 1];
            return std::nullopt;
        }
    return std::nullopt;
}

std::expected<void, std::string> run_audio_smoke(const std::string& path, Sender<EngineCommand> commands,
                                                 Receiver<EngineEvent> events) {
    (void)commands.send(command::SetMonitorVolume{0.0f});
    (void)commands.send(command::Load{path, std::nullopt, 1});
    // Limits the whole run, since a steady flow of events would keep the one-second wait below
    // from ever expiring. It is checked before each wait, so a run can last about 16 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool sound = false;
    bool progress = false;
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) return std::unexpected("音声試験タイムアウト");
        auto ev = events.recv_timeout(std::chrono::seconds(1));
        if (!ev) {
            if (ev.error() == RecvError::Disconnected) return std::unexpected("音声エンジンの応答が途絶えました");
            return std::unexpected("音声エンジンから1秒間応答がありません");
        }
        if (auto* p = std::get_if<event::Progress>(&*ev)) {
            // Both flags latch: one peak above 0.001 and one position past 50 ms are enough, even
            // from different events.
            if (p->peak_left > 0.001f || p->peak_right > 0.001f) sound = true;
            if (p->position > TimeSpan::from_millis(50)) progress = true;
        } else if (std::holds_alternative<event::Ended>(*ev)) {
            if (sound && progress) return {};
            return std::unexpected("音声信号未検出");
        } else if (auto* f = std::get_if<event::LoadFailed>(&*ev)) {
            return std::unexpected(f->message);
        }
    }
}

WindowOptions window_options(bool small, std::pair<float, float> saved_size) {
    WindowOptions o;
    if (small) {
        o.width = 760;
        o.height = 620;
    } else {
        o.width = static_cast<int>(saved_size.first);
        o.height = static_cast<int>(saved_size.second);
    }
    o.min_width = 520;
    o.min_height = 400;
    const auto png = icon_png();
    int w = 0, h = 0, channels = 0;
    // The last argument forces four channels, so the buffer holds w * h * 4 bytes whatever
    // `channels` reports.
    stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4);
    if (!pixels) std::abort();  // the icon is part of the build; it always decodes
    o.icon_width = w;
    o.icon_height = h;
    o.icon_rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * h * 4);
    stbi_image_free(pixels);
    return o;
}

}  // namespace qv
