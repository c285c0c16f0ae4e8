#pragma once
// The pieces an `AppState` is built from, for tests. Without a call it has: the files in the
// folder given, the steady clock, an empty in-memory credential store, no textures (uploads
// answer none), no input devices, Dear ImGui's own font, the real analysis, no file dialogs
// (every dialog counts as cancelled), and an engine whose other ends nobody holds (commands go
// nowhere, no event comes). Each call states what a test changes.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/shell/gui_shell.h"
#include "app/state/app_platform.h"

namespace qv::testing {

class TestPlatform {
public:
    explicit TestPlatform(const std::filesystem::path& files_dir);

    using SpawnEngine = std::function<std::pair<Sender<EngineCommand>, Receiver<EngineEvent>>()>;
    TestPlatform& engine(SpawnEngine spawn);
    // The engine's ends go to the test: it reads the commands and sends the events.
    TestPlatform& engine_ends(std::optional<Receiver<EngineCommand>>& commands,
                              std::optional<Sender<EngineEvent>>& events);
    // The program's own engine on the audio driver the environment names.
    TestPlatform& real_engine();
    // Textures of a real window: its upload, its deletion and its largest side.
    TestPlatform& window_textures(const CreationContext& ctx);
    TestPlatform& textures(TextureUploader upload, TextureDeleter remove = {});
    TestPlatform& clock(std::function<Instant()> now);
    TestPlatform& credentials(std::shared_ptr<platform::CredentialStore> store);
    TestPlatform& input_devices(std::vector<std::string> names);
    TestPlatform& analysis(AnalyzeJob job);
    // The font files the program itself uses.
    TestPlatform& installed_fonts();
    TestPlatform& fonts(std::vector<std::string> paths, std::string symbol_path, std::string monospace_path);
    TestPlatform& dialogs(std::unique_ptr<platform::FileDialogs> dialogs);

    // Hands the pieces over (once): at the end of a chain of calls, or from a named builder.
    AppPlatform build();
    operator AppPlatform() { return build(); }

private:
    AppPlatform p_;
};

}  // namespace qv::testing
