#pragma once
// The native window: SDL2 + OpenGL 3 + Dear ImGui. It owns the event loop on the main thread,
// creates the one application object once the window exists, and calls its per-frame update
// and exit hook.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui/shell_frame.h"
#include "app/ui/textures.h"

struct ImGuiContext;

namespace qv {

class ShellApp {
public:
    virtual ~ShellApp() = default;
    virtual void update(ShellFrame& frame) = 0;
    virtual void on_exit() = 0;
};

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
