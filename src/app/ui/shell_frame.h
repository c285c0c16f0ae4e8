#pragma once
// The application reaches the window only through this per-frame record, so the whole update
// runs without a window.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

}  // namespace qv
