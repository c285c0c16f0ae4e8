#include "app/shell/create_app.h"

#include <cstdlib>
#include <utility>

#include <imgui.h>
#include <stb_image.h>

#include "app/lists/library_restore.h"
#include "app/shell/embedded_assets.h"
#include "app/shell/frame_update.h"
#include "app/shell/glyph_notes.h"
#include "app/state/app_state.h"
#include "app/ui/fonts.h"
#include "audio/engine.h"
#include "audio/mic.h"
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

// The application object as the window runs it: its frame step and its exit hook.
class WindowApp : public ShellApp {
public:
    explicit WindowApp(std::unique_ptr<AppState> app) : app_(std::move(app)) {}
    void update(ShellFrame& frame) override { update_frame(*app_, frame); }
    void on_exit() override { save_on_exit(*app_); }

private:
    std::unique_ptr<AppState> app_;
};

}  // namespace

std::unique_ptr<AppState> create_app_state(AppPlatform p, TestHookSettings hook_settings) {
    // Its own copy: the pieces move into the application object half way.
    const auto step_done = [on_step = p.on_start_step](const char* step) {
        if (on_step) on_step(step);
    };
    apply_style();
    step_done("theme and style");
    const TextureId skin = upload_skin(p.upload_texture);
    step_done("skin");

    // A save that a kill cut short may have left its temporary file; the files themselves are
    // whole (a save replaces them by renaming).
    for (const std::string& file : {p.stream_settings_file(), p.layout_path(), p.library_path()})
        platform::remove_file_quietly(platform::temporary_path_for(file));

    const StreamSettingsFileRead stream_file = read_stream_settings_file(p.stream_settings_file());
    LayoutPrefs layout = load_layout_prefs_from(p.layout_path());
    step_done("settings files");

    auto [tx, rx] = p.spawn_engine();
    step_done("engine");
    auto app = std::make_unique<AppState>(std::move(tx), std::move(rx));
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
    restore_music_library(app->lists(), app->analysis(), app->status(), app->layout_state(), app->platform);
    step_done("library restore");
    // Last, the fonts: the first atlas holds what the first frame can show, the restored library
    // included; the Japanese table follows after the first frame (`collect_new_characters`).
    app->glyphs = std::make_unique<FontGlyphs>();
    note_new_characters(app->shell(), app->lists(), app->imports(), app->mix(), app->stream(), app->layout_state(),
                        app->status(), app->platform);
    const AppPlatform& fp = app->platform;
    app->monospace_font =
        install_fonts(fp.font_paths, fp.symbol_font_path, *app->glyphs, 13.0f, fp.monospace_font_path).monospace;
    step_done("fonts");
    return app;
}

AppPlatform real_app_platform(const CreationContext& ctx) {
    AppPlatform p;
    p.spawn_engine = [] { return spawn_audio_engine(); };
    p.upload_texture = ctx.upload_texture;
    p.delete_texture = ctx.delete_texture;
    p.max_texture_size = ctx.max_texture_size;
    p.now = [] { return std::chrono::steady_clock::now(); };
    p.files_dir = platform::executable_dir();
    p.credentials = platform::open_system_credential_store();
    use_installed_fonts(p);
    p.list_input_devices = [] { return list_input_device_names(); };
    p.file_dialogs = platform::make_gtk_file_dialogs();
    return p;
}

std::unique_ptr<ShellApp> create_app(const CreationContext& ctx, TestHookSettings hooks) {
    return std::make_unique<WindowApp>(create_app_state(real_app_platform(ctx), std::move(hooks)));
}

}  // namespace qv
