#include "app/state/app_state.h"

#include <cstdlib>
#include <exception>

#include <imgui.h>
#include <stb_image.h>

#include "app/layout_ui/layout_actions.h"
#include "app/lists/library_restore.h"
#include "app/lists/library_save.h"
#include "app/shell/embedded_assets.h"
#include "app/shell/glyph_notes.h"
#include "app/ui/fonts.h"
#include "common/text_decoding.h"
#include "platform/app_files.h"
#include "stream/stream_settings_file.h"

namespace qv {
namespace {

void apply_style() {
    ImGui::StyleColorsDark();
    ImGuiStyle& style = ImGui::GetStyle();
    style.ItemSpacing = ImVec2(6, 3);
    style.FramePadding = ImVec2(7, 3);
    style.FrameBorderSize = 1.0f;
    style.Colors[ImGuiCol_FrameBg] = ImColor(49, 54, 63, 255);
    style.Colors[ImGuiCol_Border] = ImColor(81, 87, 98, 255);
    style.Colors[ImGuiCol_Header] = ImColor(58, 85, 91, 255);
    style.Colors[ImGuiCol_TextSelectedBg] = ImColor(58, 85, 91, 255);
    style.Colors[ImGuiCol_WindowBg] = ImColor(12, 14, 18, 255);
}

TextureId upload_skin(const TextureUploader& upload) {
    const auto png = skin_png();
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &channels, 4);
    if (!pixels) std::abort();  // the picture is part of the build; it always decodes
    TextureId id = upload ? upload("skin-reference", w, h, pixels) : nullptr;
    stbi_image_free(pixels);
    return id;
}

}  // namespace

std::string AppPlatform::layout_path() const { return platform::path_in_dir(files_dir, "layout-settings.json"); }
std::string AppPlatform::library_path() const { return platform::path_in_dir(files_dir, "music-library.json"); }
std::string AppPlatform::stream_settings_file() const {
    return platform::path_in_dir(files_dir, "stream-settings.json");
}

std::unique_ptr<AppState> AppState::create(AppPlatform p, TestHookSettings hook_settings) {
    const auto step_done = [&p](const char* step) {
        if (p.on_start_step) p.on_start_step(step);
    };
    apply_style();
    step_done("theme and style");
    const TextureId skin = upload_skin(p.upload_texture);
    step_done("skin");

    // A save that a kill cut short may have left its temporary file; the files themselves are
    // whole (a save replaces them by renaming).
    for (const char* name : {"stream-settings.json", "layout-settings.json", "music-library.json"})
        platform::remove_file_quietly(platform::temporary_path_for(platform::path_in_dir(p.files_dir, name)));

    const StreamSettingsFileRead stream_file =
        read_stream_settings_file(platform::path_in_dir(p.files_dir, "stream-settings.json"));
    LayoutPrefs layout = load_layout_prefs_from(platform::path_in_dir(p.files_dir, "layout-settings.json"));
    step_done("settings files");

    auto [tx, rx] = p.spawn_engine();
    step_done("engine");
    std::unique_ptr<AppState> app(new AppState(std::move(tx), std::move(rx)));
    app->skin_texture = skin;
    app->cover_textures.delete_texture = p.delete_texture;
    app->stream_settings = stream_file.settings;
    app->stream_settings_edit = app->stream_settings.clone();
    if (p.credentials) {
        app->credential_worker = std::make_unique<platform::CredentialWorker>(p.credentials);
        // The stored password comes a few frames later; a locked keyring takes a while to say no.
        if (stream_file.settings.password.empty()) {
            app->credential_worker->load();
            app->stream_password_loading = true;
            app->report_unreadable_password = needs_stored_password(stream_file);
        }
    }
    app->layout = std::move(layout);
    app->last_library_save_check = p.now();
    app->stream_status = std::string(kStreamUnconnected);
    if (p.list_input_devices) app->input_devices = p.list_input_devices();
    step_done("input devices");

    const MixPrefs& mix = app->layout.mix;
    app->fade = mix.auto_fade ? 8.0f : mix.fade;
    app->start_before_end = mix.start_before_end.value_or(app->fade);
    app->drop_db = mix.drop_db;
    app->hold = mix.hold;
    app->tail = mix.tail;
    app->detect = mix.detect;
    app->platform = std::move(p);
    app->hooks = std::move(hook_settings);
    // The restore reads the tags of every track on this thread and may start the first
    // waveform batch.
    restore_music_library(*app, *app, *app, *app, app->platform);
    if (app->platform.on_start_step) app->platform.on_start_step("library restore");
    // Last, the fonts: the first atlas holds what the first frame can show, the restored library
    // included; the Japanese table follows after the first frame (`collect_new_characters`).
    app->glyphs = std::make_unique<FontGlyphs>();
    note_new_characters(*app, *app, *app, *app, *app, *app, *app, app->platform);
    const AppPlatform& fp = app->platform;
    app->monospace_font =
        install_fonts(fp.font_paths, fp.symbol_font_path, *app->glyphs, 13.0f, fp.monospace_font_path).monospace;
    if (app->platform.on_start_step) app->platform.on_start_step("fonts");
    return app;
}

AppState::AppState(Sender<EngineCommand> tx, Receiver<EngineEvent> rx)
    : EngineLink{std::move(tx), std::move(rx)} {}

AppState::~AppState() = default;

void AppState::on_exit() {
    save_music_library(*this, *this, platform, true);
    save_layout_settings(*this, *this, platform);
}

TestHookSettings test_hooks_from_environment(int argc, char** argv) {
    TestHookSettings hooks;
    for (int i = 0; i < argc; ++i)
        if (std::string_view(argv[i]) == "--smoke-test") hooks.smoke_test = true;
    // The capture path must be text; anything else counts as not set.
    if (const char* capture = std::getenv("QV_CAPTURE"); capture && is_valid_utf8(capture)) hooks.capture_path = capture;
    if (const char* track = std::getenv("QV_SEQUENCE_TEST"); track && is_valid_utf8(track)) hooks.sequence_path = track;
    hooks.workflow_test = std::getenv("QV_WORKFLOW_TEST") != nullptr;  // any value, even empty
    hooks.compact = std::getenv("QV_COMPACT") != nullptr;  // any value, even an empty one
    return hooks;
}

}  // namespace qv
