/*
 * Ends automated runs of the program with a result a script can read. The capture and smoke hooks
 * run once per frame, return at once unless their setting is present, and otherwise count frames
 * until they can act and close the window. Errors go through one exit function that does not
 * return, so callers need no code after it.
 */
#include "app/hooks/test_hooks.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <stb_image_write.h>

#include "app/ui/shell_frame.h"

namespace qv {
namespace {

// Writes the screenshot in the format its extension names.
std::optional<std::string> write_screenshot(const std::string& path, const Screenshot& shot) {
    // "Shot.PNG" gives ".png"; a name without an extension gives an empty string and ends in the
    // unsupported format error.
    std::string ext = std::filesystem::path(path).extension().string();
    // The cast matters because `std::tolower` is undefined for negative `char` values.
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    int ok = 0;
    if (ext == ".png")
        ok = stbi_write_png(path.c_str(), shot.width, shot.height, 4, shot.rgba.data(), shot.width * 4);
    else if (ext == ".jpg" || ext == ".jpeg")
        ok = stbi_write_jpg(path.c_str(), shot.width, shot.height, 4, shot.rgba.data(), 90);
    else if (ext == ".bmp")
        ok = stbi_write_bmp(path.c_str(), shot.width, shot.height, 4, shot.rgba.data());
    else
        return "save screenshot: unsupported image format \"" + ext + "\"";
    // The stb writers return 0 on failure.
    if (!ok) return "save screenshot: cannot write " + path;
    return std::nullopt;
}

}  // namespace

void fail_test_hook(const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fputc('\n', stderr);
    // `_Exit` runs no destructors or exit handlers and need not flush streams, so buffered output
    // is flushed by hand first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

void capture_hook(const TestHookSettings& hooks, const ShellState& shell, ShellFrame& frame) {
    if (!hooks.capture_path) return;
    if (shell.frame_count == 8) frame.request_screenshot();
    // Empty until a requested picture has been delivered, so the window stays open until then.
    for (const auto& shot : frame.screenshots) {
        if (auto err = write_screenshot(*hooks.capture_path, shot)) fail_test_hook(*err);
        frame.close_window();
    }
    frame.request_repaint();
}

void smoke_hook(const TestHookSettings& hooks, const ShellState& shell, ShellFrame& frame) {
    if (!hooks.smoke_test) return;
    // At least 3 rather than exactly 3, so the close request is repeated if further frames are
    // drawn.
    if (shell.frame_count >= 3) {
        std::printf("GUI_SMOKE_OK: rendered %u frames\n", shell.frame_count);
        std::fflush(stdout);
        frame.close_window();
    }
    frame.request_repaint();
}

}  // namespace qv
