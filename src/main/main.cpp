#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell/create_app.h"
#include "app/shell/program_entry.h"
#include "audio/engine.h"
#include "layout/layout_prefs.h"
#include "platform/modules.h"

namespace {

// Detached threads (engine, streaming, workers) may still run: flush and leave without static
// destructors so that they never meet a torn-down library.
[[noreturn]] void leave(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv, argv + argc);
        if (auto path = qv::audio_smoke_path(args)) {
            // No window to show first: the decoders are loaded before the test's clock starts,
            // so that its one-second waits time the engine, not the loading (a failure to load
            // is reported by the engine's load).
            (void)qv::platform::media_module();
            auto [tx, rx] = qv::spawn_audio_engine();
            auto result = qv::run_audio_smoke(*path, std::move(tx), std::move(rx));
            if (!result) {
                std::fprintf(stderr, "%s\n", result.error().c_str());
                leave(1);
            }
            std::puts("AUDIO_SMOKE_OK: muted monitor, decoded samples, EOF");
            leave(0);
        }

        const bool small = std::getenv("QV_SMALL") != nullptr;
        std::pair<float, float> saved{960.0f, 840.0f};
        if (!small) {
            const auto prefs = qv::load_layout_prefs();
            saved = {prefs.window_size[0], prefs.window_size[1]};
        }
        const auto options = qv::window_options(small, saved);
        const auto hooks = qv::test_hooks_from_environment(argc, argv);
        auto shell = qv::run_gui_shell(qv::kWindowTitle, options, [&](const qv::CreationContext& ctx) {
            return qv::create_app(ctx, hooks);
        });
        if (!shell) {
            std::fprintf(stderr, "Error: %s\n", shell.error().c_str());
            leave(1);
        }
        leave(0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Error: %s\n", e.what());
        leave(1);
    }
}
