#pragma once
// The native window: SDL2 + OpenGL 3 + Dear ImGui. It owns the event loop on the main thread,
// creates the one application object once the window exists, and calls its per-frame update
// and exit hook.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ImGuiContext;

namespace qv {

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // 8-bit RGBA, top row first
};

struct InnerSize {
    float width = 0;
    float height = 0;
};

// One frame's traffic between the shell and the application object: what happened since the
// last frame, and what the application asks of the shell.
class ShellFrame {
public:
    std::vector<std::string> dropped_files;
    std::vector<Screenshot> screenshots;  // requested in an earlier frame
    std::optional<InnerSize> inner_size;  // the window's inner rectangle in points

    // The shell keeps the earliest request of the frame.
    void request_repaint_after(std::chrono::milliseconds delay) {
        if (!repaint_after_ || delay < *repaint_after_) repaint_after_ = delay;
    }
    void request_repaint() { request_repaint_after(std::chrono::milliseconds(0)); }
    void close_window() { close_requested_ = true; }
    void request_screenshot() { screenshot_requested_ = true; }
    // Asks the window to take this inner size (points); the minimum size still holds.
    void request_inner_size(InnerSize size) { inner_size_request_ = size; }
    // Runs `rebuild` (which builds the font atlas again) once this frame is shown, uploads the
    // atlas anew and draws the next frame at once.
    void rebuild_fonts(std::function<void()> rebuild) { font_rebuild_ = std::move(rebuild); }

    std::optional<std::chrono::milliseconds> repaint_after() const { return repaint_after_; }
    bool close_requested() const { return close_requested_; }
    bool screenshot_requested() const { return screenshot_requested_; }
    std::optional<InnerSize> inner_size_request() const { return inner_size_request_; }
    const std::function<void()>& font_rebuild() const { return font_rebuild_; }

private:
    std::optional<std::chrono::milliseconds> repaint_after_;
    bool close_requested_ = false;
    bool screenshot_requested_ = false;
    std::optional<InnerSize> inner_size_request_;
    std::function<void()> font_rebuild_;
};

class ShellApp {
public:
    virtual ~ShellApp() = default;
    virtual void update(ShellFrame& frame) = 0;
    virtual void on_exit() = 0;
};

// A texture handed to Dear ImGui; `id` is what ImGui::Image and the draw lists take.
using TextureId = void*;

// Uploads 8-bit RGBA pixels as a texture with linear filtering. The shell gives one that makes
// OpenGL textures; tests give their own.
using TextureUploader =
    std::function<TextureId(const std::string& name, int width, int height, const std::uint8_t* rgba)>;
// Releases a texture made by the uploader; only once no draw list of a frame still to be
// rendered refers to it.
using TextureDeleter = std::function<void(TextureId)>;

struct CreationContext {
    ImGuiContext* gui = nullptr;
    TextureUploader upload_texture;
    TextureDeleter delete_texture;
    int max_texture_size = 0;  // the GL limit on a texture's side; 0 when unknown
};

struct WindowOptions {
    int width = 960;
    int height = 840;
    int min_width = 520;
    int min_height = 400;
    int icon_width = 0;
    int icon_height = 0;
    std::vector<std::uint8_t> icon_rgba;
};

using AppCreator = std::function<std::unique_ptr<ShellApp>(const CreationContext&)>;

// SDL falls back to a video driver without a screen ("offscreen", "dummy", "evdev") when it can
// open no display; the window would then be invisible. Returns the shell's failure text for
// such a `driver` unless the operator asked for it in SDL_VIDEODRIVER (`requested`: its value,
// a comma-separated list, or none when unset).
std::optional<std::string> unrequested_headless_driver(std::string_view driver, std::optional<std::string_view> requested);

// Returns when the window has closed. Error: the shell's description of what failed, also when
// there is no display to show the window on.
std::expected<void, std::string> run_gui_shell(const std::string& title, const WindowOptions& options,
                                               const AppCreator& create);

}  // namespace qv
