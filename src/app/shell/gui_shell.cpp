/*
 * Opens an SDL2 window with an OpenGL context and Dear ImGui and runs the application in it until
 * it closes. Shell::run sets the layers up in dependency order, gives the application's creator
 * the texture functions and enters the loop. A pass of the loop sleeps, feeds the waiting events
 * to ImGui, lets the application build its frame through a ShellFrame, draws and swaps, then
 * carries out what that frame asked for. The loop, the texture functions and the teardown all rely
 * on the GL context that run makes current, so they belong on its thread.
 */
#include "app/shell/gui_shell.h"

#include <SDL.h>
#include <imgui.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <GL/gl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <exception>

#include "app/shell/gl_attributes.h"
#include "platform/modules.h"
#include "platform/session_bus.h"

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

// SDL keeps only the latest error text, so call this right after the failing call, before another
// SDL call can replace it.
std::string sdl_error(const char* what) { return std::string(what) + ": " + SDL_GetError(); }

// The GL texture name itself travels inside the pointer-sized id; nothing is allocated for it, and
// delete_gl_texture casts it back. `rgba` must hold width * height * 4 bytes.
TextureId upload_gl_texture(const std::string&, int width, int height, const std::uint8_t* rgba) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return reinterpret_cast<TextureId>(static_cast<std::uintptr_t>(tex));
}

// Name 0 stands for no texture, so a null id is a no-op.
void delete_gl_texture(TextureId id) {
    const auto tex = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(id));
    if (tex != 0) glDeleteTextures(1, &tex);
}

// Reads the frame just drawn; must run before the swap, while the back buffer still holds it.
Screenshot read_back_buffer(int width, int height) {
    Screenshot shot;
    shot.width = width;
    shot.height = height;
    shot.rgba.resize(static_cast<std::size_t>(width) * height * 4);
    // The result is tightly packed RGBA, width * 4 bytes a row; a 960 x 840 frame takes 3,225,600
    // bytes.
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, shot.rgba.data());
    // OpenGL's first row is the bottom one.
    const std::size_t row = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> tmp(row);
    // Swaps rows from the outside in. With height 5, rows 0 and 4 change places, then 1 and 3; the
    // middle row 2 stays where it is.
    for (int y = 0; y < height / 2; ++y) {
        std::uint8_t* a = shot.rgba.data() + row * y;
        std::uint8_t* b = shot.rgba.data() + row * (height - 1 - y);
        std::memcpy(tmp.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, tmp.data(), row);
    }
    return shot;
}

// Owns the window and all that hangs on it. run may return early at any step, so the members
// record how far it got and the destructor undoes just that much, in reverse order.
class Shell {
public:
    ~Shell() {
        // The backends go before the ImGui context that holds their data, and the renderer frees
        // GL objects, so the GL context must outlive it.
        if (imgui_gl_) ImGui_ImplOpenGL3_Shutdown();
        if (imgui_sdl_) ImGui_ImplSDL2_Shutdown();
        if (gui_) ImGui::DestroyContext(gui_);
        if (gl_) SDL_GL_DeleteContext(gl_);
        if (window_) SDL_DestroyWindow(window_);
        if (sdl_) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_TIMER);
    }

    std::expected<void, std::string> run(const std::string& title, const WindowOptions& options,
                                         const AppCreator& create) {
        // SDL's video start connects to the session bus; without one it would launch a bus that
        // outlives the program.
        platform::keep_session_bus_from_autolaunching();
        if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_TIMER) != 0) return std::unexpected(sdl_error("SDL video"));
        sdl_ = true;
        const char* driver = SDL_GetCurrentVideoDriver();
        const char* requested = SDL_getenv("SDL_VIDEODRIVER");
        // The driver is known as soon as the video subsystem is up; checking here fails with a
        // clear text before an invisible window is made.
        if (auto e = unrequested_headless_driver(driver ? driver : "",
                                                 requested ? std::optional<std::string_view>(requested) : std::nullopt))
            return std::unexpected(*e);
        // SDL reads these attributes when it creates the window and the context, so they must be
        // set before both.
        request_window_gl_attributes();

        window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, options.width,
                                   options.height, SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        if (!window_) return std::unexpected(sdl_error("window"));
        SDL_SetWindowMinimumSize(window_, options.min_width, options.min_height);
        if (!options.icon_rgba.empty()) {
            // The surface borrows the pixels of icon_rgba instead of copying them, hence the
            // const_cast and the row length of icon_width * 4 bytes. Freeing the surface leaves
            // the vector alone.
            SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(
                const_cast<std::uint8_t*>(options.icon_rgba.data()), options.icon_width, options.icon_height, 32,
                options.icon_width * 4, SDL_PIXELFORMAT_RGBA32);
            if (icon) {
                SDL_SetWindowIcon(window_, icon);
                SDL_FreeSurface(icon);
            }
        }
        gl_ = SDL_GL_CreateContext(window_);
        if (!gl_) return std::unexpected(sdl_error("OpenGL context"));
        SDL_GL_MakeCurrent(window_, gl_);
        SDL_GL_SetSwapInterval(1);

        IMGUI_CHECKVERSION();
        gui_ = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;  // the program keeps its own layout file
        ImGui::GetIO().LogFilename = nullptr;
        if (!ImGui_ImplSDL2_InitForOpenGL(window_, gl_)) return std::unexpected("Dear ImGui SDL2 backend failed");
        imgui_sdl_ = true;
        // GLSL 1.50 is the shader version that belongs to the requested 3.2 core context.
        if (!ImGui_ImplOpenGL3_Init("#version 150")) return std::unexpected("Dear ImGui OpenGL backend failed");
        imgui_gl_ = true;

        GLint max_texture = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_texture);
        CreationContext ctx{gui_, &upload_gl_texture, &delete_gl_texture, static_cast<int>(max_texture)};
        // The GL context is current by now, so the application may upload textures while it is
        // being constructed.
        std::unique_ptr<ShellApp> app = create(ctx);
        loop(*app);
        app->on_exit();
        // The application goes while the GL context still exists, so its destructor can still
        // delete textures.
        app.reset();
        return {};
    }

private:
    void loop(ShellApp& app) {
        // Shots read after one frame wait here and reach the application with the next one.
        std::vector<Screenshot> pending_shots;
        Clock::time_point next_frame = Clock::now();
        bool quit = false;
        while (!quit) {
            ShellFrame frame;
            bool had_input = false;
            // Sleep until the requested repaint time or the first event, then take every waiting event.
            for (;;) {
                const auto now = Clock::now();
                int wait_ms = 0;
                // Rounded up, so that the wait does not end before the requested time: 0.4 ms left
                // becomes 1 ms, not 0. A time already past leaves 0, which only polls.
                if (next_frame > now)
                    wait_ms = static_cast<int>(
                        std::chrono::ceil<std::chrono::milliseconds>(next_frame - now).count());
                SDL_Event ev;
                if (!SDL_WaitEventTimeout(&ev, wait_ms)) break;
                do {
                    had_input = true;
                    ImGui_ImplSDL2_ProcessEvent(&ev);
                    if (ev.type == SDL_QUIT) quit = true;
                    if (ev.type == SDL_WINDOWEVENT && ev.window.event == SDL_WINDOWEVENT_CLOSE &&
                        ev.window.windowID == SDL_GetWindowID(window_))
                        quit = true;
                    // SDL hands over ownership of the path, so it is copied first and then freed.
                    if (ev.type == SDL_DROPFILE && ev.drop.file) {
                        frame.dropped_files.emplace_back(ev.drop.file);
                        SDL_free(ev.drop.file);
                    }
                } while (SDL_PollEvent(&ev));
                break;
            }
            // Quitting skips the drawing; run then calls on_exit, as it does after a close
            // requested by the application.
            if (quit) break;

            frame.screenshots = std::move(pending_shots);
            pending_shots.clear();
            int w = 0, h = 0;
            SDL_GetWindowSize(window_, &w, &h);
            // Without a usable size, inner_size stays unset rather than reporting zero.
            if (w > 0 && h > 0) frame.inner_size = InnerSize{static_cast<float>(w), static_cast<float>(h)};

            // Both backends prepare their part, such as display size and input, before ImGui
            // starts the frame from it.
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplSDL2_NewFrame();
            ImGui::NewFrame();
            app.update(frame);
            ImGui::Render();

            int dw = 0, dh = 0;
            // The drawable is measured in pixels and the window in screen units; on a display
            // scaled by 2, a 960 x 840 window can have a 1920 x 1680 drawable. The viewport and
            // screenshots need the pixels.
            SDL_GL_GetDrawableSize(window_, &dw, &dh);
            glViewport(0, 0, dw, dh);
            glClearColor(12 / 255.0f, 12 / 255.0f, 12 / 255.0f, 180 / 255.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            if (frame.screenshot_requested() && dw > 0 && dh > 0) pending_shots.push_back(read_back_buffer(dw, dh));
            SDL_GL_SwapWindow(window_);
            // The decoders, dialogs and password store come in behind the first frame.
            platform::preload_modules();

            if (frame.close_requested()) break;
            if (auto size = frame.inner_size_request())
                SDL_SetWindowSize(window_, static_cast<int>(size->width), static_cast<int>(size->height));
            // A frame that asks for nothing is repeated after one second at the latest.
            auto delay = frame.repaint_after().value_or(std::chrono::milliseconds(1000));
            // Runs only after the draw data has been rendered, since that data refers to the old
            // atlas. The GL texture is then made anew from the rebuilt atlas, and the next frame
            // follows at once to show it.
            if (frame.font_rebuild()) {
                frame.font_rebuild()();
                ImGui_ImplOpenGL3_DestroyFontsTexture();
                ImGui_ImplOpenGL3_CreateFontsTexture();
                delay = std::chrono::milliseconds(0);
            }
            // A frame that took input gets a follow-up so that widgets show the input's effect.
            if (had_input) delay = std::min(delay, std::chrono::milliseconds(0));
            // The next frame must come without waiting, as it is the one that delivers the shot.
            if (!pending_shots.empty()) delay = std::chrono::milliseconds(0);
            next_frame = Clock::now() + delay;
        }
    }

    bool sdl_ = false;
    SDL_Window* window_ = nullptr;
    SDL_GLContext gl_ = nullptr;
    ImGuiContext* gui_ = nullptr;
    bool imgui_sdl_ = false;
    bool imgui_gl_ = false;
};

// Compares without regard to ASCII case. The sizes are checked first because std::equal would
// otherwise read past a shorter `b`; the casts keep negative chars out of std::tolower, where they
// are undefined.
bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// Walks the requested list entry by entry. For driver "dummy" and "x11,dummy", "x11" does not
// match, the rest "dummy" does, and the result is empty: no failure. Unset or empty, the list
// matches nothing, so a headless driver gives the text. Entries are compared whole, spaces
// included.
std::optional<std::string> unrequested_headless_driver(std::string_view driver,
                                                       std::optional<std::string_view> requested) {
    const bool headless = same_name(driver, "offscreen") || same_name(driver, "dummy") || same_name(driver, "evdev");
    if (!headless) return std::nullopt;
    for (std::string_view list = requested.value_or(""); !list.empty();) {
        const std::size_t comma = list.find(',');
        if (same_name(list.substr(0, comma), driver)) return std::nullopt;
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
    return "no display to show the window on: SDL fell back to its \"" + std::string(driver) +
           "\" video driver (is DISPLAY or WAYLAND_DISPLAY set to a running server?)";
}

// An exception from the creator, an update or on_exit unwinds through the Shell, so the window is
// already torn down when its text is returned as the error.
std::expected<void, std::string> run_gui_shell(const std::string& title, const WindowOptions& options,
                                               const AppCreator& create) {
    try {
        Shell shell;
        return shell.run(title, options, create);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("window: ") + e.what());
    }
}

}  // namespace qv
