/*
 * Turns rendered frames back into text and feeds pointer input to the next ones. `step` sets the
 * mouse state, runs one frame and refreshes `runs_` from Dear ImGui's draw data; `find` searches
 * those runs, and the click and hover methods aim at the rectangle it returns. Searches see only
 * the last frame read, so at least one step must come before the first search.
 */
#include "app/support/ui_driver.h"

#include <cmath>
#include <filesystem>
#include <map>

#include "app/ui/fonts.h"
#include "common/text_decoding.h"

namespace qv::testing {
namespace {

struct GlyphInfo {
    unsigned codepoint;
    float x0, y0;      // the glyph's corner from the pen position, in font units
    float width;       // X1 - X0, to find the scale
    float advance;     // how far the pen moves past it
    float space;       // the advance of a blank in its font
};

using GlyphMap = std::map<std::pair<float, float>, GlyphInfo>;

// Keys each visible glyph by the texture coordinates of its upper left corner, which is what a
// drawn vertex carries. Blanks are not visible, so they never enter the map; their width is kept
// to judge gaps between characters. The map must come from the same atlas state the frame was
// drawn with.
GlyphMap glyph_map() {
    GlyphMap map;
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    for (const ImFont* font : atlas->Fonts) {
        const ImFontGlyph* blank = font->FindGlyphNoFallback(' ');
        const float space = blank ? blank->AdvanceX : 0.0f;
        for (const ImFontGlyph& g : font->Glyphs)
            if (g.Visible)
                map.emplace(std::pair{g.U0, g.V0}, GlyphInfo{g.Codepoint, g.X0, g.Y0, g.X1 - g.X0, g.AdvanceX, space});
    }
    return map;
}

std::vector<TextRun> read_runs() {
    std::vector<TextRun> runs;
    // Null until a frame has been rendered, which gives no runs.
    const ImDrawData* dd = ImGui::GetDrawData();
    if (!dd) return runs;
    const GlyphMap map = glyph_map();
    for (int l = 0; l < dd->CmdListsCount; ++l) {
        const ImDrawList* dl = dd->CmdLists[l];
        const std::string owner = dl->_OwnerName ? dl->_OwnerName : "";
        const auto& v = dl->VtxBuffer;
        TextRun run;
        run.window = owner;
        auto flush = [&] {
            if (!run.text.empty()) runs.push_back(run);
            run.text.clear();
            run.glyphs.clear();
        };
        float pen_end = 0.0f, space = 0.0f;
        for (int i = 0; i + 3 < v.Size;) {
            auto it = map.find({v[i].uv.x, v[i].uv.y});
            // A glyph's four vertices go round its rectangle from the upper left: the first two
            // share the top edge, the middle two the right side, the last two the bottom. Checking
            // this rejects other shapes whose first vertex happens to match a glyph's corner.
            const bool quad = it != map.end() && v[i + 1].uv.y == v[i].uv.y && v[i + 2].uv.x == v[i + 1].uv.x &&
                              v[i + 3].uv.x == v[i].uv.x && v[i + 3].uv.y == v[i + 2].uv.y;
            if (!quad) {
                flush();
                // Other shapes have differing vertex counts, so the search moves on one vertex at
                // a time until a glyph begins. The shape also ends the current run.
                ++i;
                continue;
            }
            const GlyphInfo& info = it->second;
            const float w = v[i + 2].pos.x - v[i].pos.x;
            const float scale = info.width > 0 ? w / info.width : 1.0f;
            // Subtracting the glyph's own offset gives the top of its line, so tall and low
            // characters of one line compare as equal.
            DrawnGlyph g{run.text.size(), v[i].pos, v[i + 2].pos, v[i].pos.y - info.y0 * scale, v[i].col};
            const float pen_start = v[i].pos.x - info.x0 * scale;
            if (!run.glyphs.empty()) {
                // Characters of one text follow pen to pen, with one blank between words;
                // separate widgets leave some other gap.
                const bool same_line = std::fabs(run.glyphs.back().line_top - g.line_top) < 1.5f;
                const float gap = pen_start - pen_end;
                const float blanks = space > 0 ? gap / space : 0.0f;
                // The gap must be close to zero or one blank. With a blank of 5 pixels, gaps of 0
                // and 5 continue the run; a gap of 7 is 1.4 blanks, 2 pixels off a whole one, and
                // starts a new run, as does a gap of 10, which is two blanks.
                const bool follows = std::fabs(blanks - std::round(blanks)) * space < 0.1f && blanks > -0.05f &&
                                     blanks < 1.5f;
                if (!same_line || !follows) flush();
            }
            append_utf8(run.text, info.codepoint);
            run.glyphs.push_back(g);
            pen_end = pen_start + info.advance * scale;
            space = info.space * scale;
            i += 4;
        }
        flush();
    }
    return runs;
}

// Runs hold no blanks, so wanted text must lose them too: "Add track" is searched as "Addtrack".
// The ideographic space takes three bytes in UTF-8.
std::string without_blanks(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
        } else if (text.substr(i, 3) == "\u3000") {
            i += 3;
        } else {
            out += text[i++];
        }
    }
    return out;
}

}  // namespace

std::vector<std::string> test_font_paths() {
    std::vector<std::string> out;
    for (const auto& p : japanese_font_paths())
        if (std::filesystem::exists(p)) out.push_back(p);
    return out;
}

void UiDriver::step(ImVec2 pos, bool down) {
    pointer_ = pos;
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pos;
    io.MouseDown[0] = down;
    stepping_ = true;
    read_ = false;
    frame_();
    stepping_ = false;
    // Fallback for a frame function that did not call `frame_rendered` itself.
    if (!read_) runs_ = read_runs();
}

void UiDriver::frame_rendered() {
    // Frames run outside `step` leave the last texts untouched.
    if (!stepping_) return;
    runs_ = read_runs();
    read_ = true;
}

std::string UiDriver::all_texts() const {
    std::string out;
    for (const auto& r : runs_) out += "[" + r.window + "] " + r.text + "\n";
    return out;
}

bool UiDriver::in_scope(const std::string& window) const {
    if (scope_.empty()) return true;
    for (const auto& prefix : scope_)
        if (window.starts_with(prefix)) return true;
    return false;
}

std::optional<TextHit> UiDriver::find(std::string_view wanted, int nth, bool whole) const {
    const std::string key = without_blanks(wanted);
    // An empty key would match everywhere, so text made only of blanks is never found.
    if (key.empty()) return std::nullopt;
    for (const TextRun& r : runs_) {
        if (whole && r.text != key) continue;
        if (!in_scope(r.window)) continue;
        // Advancing by one byte counts overlapping matches: "aa" occurs twice in "aaa". `nth`
        // counts on across runs, in drawing order and within the scope.
        for (std::size_t at = r.text.find(key); at != std::string::npos; at = r.text.find(key, at + 1)) {
            if (nth-- > 0) continue;
            const std::size_t end = at + key.size();
            TextHit hit;
            hit.window = r.window;
            bool first = true;
            for (const DrawnGlyph& g : r.glyphs) {
                if (g.byte_begin < at || g.byte_begin >= end) continue;
                if (first) {
                    hit.min = g.min;
                    hit.max = g.max;
                    hit.color = g.color;
                    first = false;
                } else {
                    hit.min = ImVec2(std::min(hit.min.x, g.min.x), std::min(hit.min.y, g.min.y));
                    hit.max = ImVec2(std::max(hit.max.x, g.max.x), std::max(hit.max.y, g.max.y));
                }
            }
            return hit;
        }
    }
    return std::nullopt;
}

// Also false when the text is not drawn at all; check `shows` first where that matters.
bool UiDriver::faded(std::string_view text) const {
    auto hit = find(text);
    return hit && hit->faded();
}

// The first frame has the button up, so the second is a new press even if the button was down
// before; the third releases it at the same spot.
bool UiDriver::click_at(ImVec2 pos) {
    step(pos, false);
    step(pos, true);
    step(pos, false);
    return true;
}

bool UiDriver::click(std::string_view text, int nth, bool whole) {
    auto hit = find(text, nth, whole);
    if (!hit) return false;
    return click_at(hit->center());
}

void UiDriver::drag(ImVec2 from, ImVec2 delta, int steps) {
    step(from, false);
    step(from, true);
    for (int i = 1; i <= steps; ++i) {
        // With `delta` 40 and 4 steps the pointer passes 10, 20, 30 and 40, so the button is
        // released where the last move ended.
        const float f = static_cast<float>(i) / static_cast<float>(steps);
        step(ImVec2(from.x + delta.x * f, from.y + delta.y * f), true);
    }
    step(ImVec2(from.x + delta.x, from.y + delta.y), false);
}

bool UiDriver::hover(std::string_view text, int nth) {
    auto hit = find(text, nth);
    if (!hit) return false;
    // Tooltips open after the pointer has rested a moment.
    for (int i = 0; i < 3; ++i) step(hit->center());
    return true;
}

}  // namespace qv::testing
