#pragma once
// Drives a headless Dear ImGui frame loop the way a person would: it reads the texts back from
// the frame's draw lists (each glyph quad maps to its character through the font atlas),
// points at a text and clicks, drags or hovers there. Enabled and disabled widgets are told
// apart by the colour of their text (disabled text is drawn faded).

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

#include "app/support/app_fixture.h"

namespace qv::testing {

struct DrawnGlyph {
    std::size_t byte_begin;  // where its character starts in the run's text
    ImVec2 min, max;
    float line_top;
    ImU32 color;
};

// Glyphs drawn one after the other on one line of one window.
struct TextRun {
    std::string text;
    std::vector<DrawnGlyph> glyphs;
    std::string window;
};

struct TextHit {
    ImVec2 min, max;   // the glyphs' rectangle
    ImU32 color = 0;   // of the first glyph
    std::string window;  // the draw list's owner

    ImVec2 center() const { return ImVec2((min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f); }
    bool faded() const { return ((color >> IM_COL32_A_SHIFT) & 0xFF) < 250; }
};

// The Japanese font files the program tries, for tests that must read Japanese labels.
std::vector<std::string> test_font_paths();

class UiDriver {
public:
    // `frame` runs one whole frame: NewFrame, the drawing, Render.
    explicit UiDriver(std::function<void()> frame) : frame_(std::move(frame)) {}

    // Runs one frame with the pointer at `pos` (off-screen by default) and the left button as given.
    void step(ImVec2 pos = ImVec2(-100, -100), bool down = false);
    void steps(int n) {
        for (int i = 0; i < n; ++i) step(pointer_);
    }

    // The text runs of the last frame (glyphs in drawing order, blanks left out).
    const std::vector<TextRun>& runs() const { return runs_; }
    // All texts of the last frame, one per run, for failure messages.
    std::string all_texts() const;
    // The `nth` place where `text` (blanks ignored) was drawn in the last frame; with `whole`,
    // only a text drawn by itself counts (not "サイズ" inside "固定サイズ").
    std::optional<TextHit> find(std::string_view text, int nth = 0, bool whole = false) const;
    bool shows(std::string_view text) const { return find(text).has_value(); }
    // Whether `text` is drawn faded, as a disabled widget's label is.
    bool faded(std::string_view text) const;

    // Moves to the text, presses and releases there (three frames), then leaves the pointer.
    bool click(std::string_view text, int nth = 0, bool whole = false);
    bool click_at(ImVec2 pos);
    // Presses at `from`, moves by `delta` over `steps` frames and releases.
    void drag(ImVec2 from, ImVec2 delta, int steps = 4);
    bool hover(std::string_view text, int nth = 0);
    void move_away() { step(); }

    // Looks only at windows whose names start with one of `windows` (their child windows
    // included); none: every window. A menu's rows, say, and not a panel's title of the same text.
    void only_in(std::vector<std::string> windows) { scope_ = std::move(windows); }

    // Reads the texts of a frame just rendered, while its glyphs still match the atlas: a font
    // rebuild after the frame (the Japanese table arriving, say) moves every glyph.
    void frame_rendered();

private:
    bool in_scope(const std::string& window) const;
    std::vector<std::string> scope_;
    std::function<void()> frame_;
    ImVec2 pointer_ = ImVec2(-100, -100);
    std::vector<TextRun> runs_;
    bool stepping_ = false;
    bool read_ = false;
};

// A fixture whose frames are drawn with the Japanese font, read back and clicked through `ui`;
// `last_` is the shell's side of the latest frame. Skipped where no Japanese font is installed.
template <class Base = AppFixture>
class WithGui : public Base {
protected:
    void SetUp() override {
        this->font_paths_ = test_font_paths();
        if (this->font_paths_.empty()) GTEST_SKIP() << "no Japanese font installed";
        this->after_render_ = [this] { ui.frame_rendered(); };
        Base::SetUp();
    }
    ShellFrame last_;
    UiDriver ui{[this] { last_ = this->frame(); }};
};

}  // namespace qv::testing
