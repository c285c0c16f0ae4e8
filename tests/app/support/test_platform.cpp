/*
 * Collects the parts of an `AppPlatform` in one member: the constructor fills in defaults that
 * need no window or sound device, the chained methods each overwrite their own fields, and `build`
 * moves the result out. Calls touching the same field override each other, so the last one wins:
 * `engine`, `engine_ends` and `real_engine` all set the engine, and `textures` and
 * `window_textures` both set the uploads.
 */
#include "app/support/test_platform.h"

#include <chrono>

#include "app/ui/fonts.h"
#include "audio/engine.h"

namespace qv::testing {

TestPlatform::TestPlatform(const std::filesystem::path& files_dir) {
    p_.spawn_engine = [] {
        // The lambda returns only the interface's two ends; `command_rx` and `event_tx` are
        // destroyed when it returns.
        auto [command_tx, command_rx] = channel<EngineCommand>();
        auto [event_tx, event_rx] = channel<EngineEvent>();
        return std::pair{std::move(command_tx), std::move(event_rx)};
    };
    p_.upload_texture = [](const std::string&, int, int, const std::uint8_t*) { return TextureId{}; };
    p_.now = [] { return std::chrono::steady_clock::now(); };
    p_.files_dir = files_dir.string();
    p_.credentials = std::make_shared<platform::MemoryCredentialStore>();
}

TestPlatform& TestPlatform::engine(SpawnEngine spawn) {
    p_.spawn_engine = std::move(spawn);
    return *this;
}

// The lambda keeps references to the caller's optionals and fills them only when the engine is
// spawned, so both must outlive every spawn. A second spawn replaces the ends of the first.
TestPlatform& TestPlatform::engine_ends(std::optional<Receiver<EngineCommand>>& commands,
                                        std::optional<Sender<EngineEvent>>& events) {
    p_.spawn_engine = [&commands, &events] {
        auto [command_tx, command_rx] = channel<EngineCommand>();
        auto [event_tx, event_rx] = channel<EngineEvent>();
        commands.emplace(std::move(command_rx));
        events.emplace(std::move(event_tx));
        return std::pair{std::move(command_tx), std::move(event_rx)};
    };
    return *this;
}

TestPlatform& TestPlatform::real_engine() { return engine([] { return spawn_audio_engine(); }); }

TestPlatform& TestPlatform::window_textures(const CreationContext& ctx) {
    p_.upload_texture = ctx.upload_texture;
    p_.delete_texture = ctx.delete_texture;
    p_.max_texture_size = ctx.max_texture_size;
    return *this;
}

TestPlatform& TestPlatform::textures(TextureUploader upload, TextureDeleter remove) {
    p_.upload_texture = std::move(upload);
    p_.delete_texture = std::move(remove);
    return *this;
}

TestPlatform& TestPlatform::clock(std::function<Instant()> now) {
    p_.now = std::move(now);
    return *this;
}

TestPlatform& TestPlatform::credentials(std::shared_ptr<platform::CredentialStore> store) {
    p_.credentials = std::move(store);
    return *this;
}

TestPlatform& TestPlatform::input_devices(std::vector<std::string> names) {
    // Returns a copy of the names, so the list can be asked for repeatedly with the same answer.
    p_.list_input_devices = [names = std::move(names)] { return names; };
    return *this;
}

TestPlatform& TestPlatform::analysis(AnalyzeJob job) {
    p_.analyze_job = std::move(job);
    return *this;
}

TestPlatform& TestPlatform::installed_fonts() {
    use_installed_fonts(p_);
    return *this;
}

TestPlatform& TestPlatform::fonts(std::vector<std::string> paths, std::string symbol_path, std::string monospace_path) {
    p_.font_paths = std::move(paths);
    p_.symbol_font_path = std::move(symbol_path);
    p_.monospace_font_path = std::move(monospace_path);
    return *this;
}

TestPlatform& TestPlatform::dialogs(std::unique_ptr<platform::FileDialogs> dialogs) {
    p_.file_dialogs = std::move(dialogs);
    return *this;
}

// Moves the parts out, which leaves this builder without them.
AppPlatform TestPlatform::build() { return std::move(p_); }

}  // namespace qv::testing
