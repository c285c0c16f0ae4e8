#pragma once
// Widgets that show text exactly as given. Device names, titles, server replies, paths and
// system errors come from outside: Dear ImGui would read "%" in them as a format and hide
// whatever follows "##" in a label, so such texts reach it only through these.

#include <functional>
#include <string>
#include <string_view>

#include <imgui.h>

namespace qv {

// Dear ImGui has no style entry for the width of sliders: panels push this item width for theirs.
inline constexpr float kSliderWidth = 75.0f;

void text_raw(std::string_view text);
void text_raw_colored(ImU32 color, std::string_view text);
// Smaller text (meter figures, hints).
void small_text_raw(std::string_view text);
// A heading: the body text, larger.
void heading_text(std::string_view text);
// One line that fills the rest of the row, cut with an ellipsis when it does not fit.
void text_elided(std::string_view text);
// `text` wrapped at the right edge of the content region; a word wider than the region, as a
// run of Japanese is, breaks between any two characters.
void text_wrapped_raw(std::string_view text);

// `text` when `width_of` finds it no wider than `max_width`; otherwise the longest start of it
// that is no wider once "…" follows, cut between whole UTF-8 characters; "" when not even "…"
// fits. `width_of` must grow with the text, as the width of the start of a line does.
std::string cut_to_width(std::string_view text, float max_width, const std::function<float(std::string_view)>& width_of);
// `text` on one line at most `max_width` wide, measured in the current font and cut as
// `cut_to_width` does; a cut text shows the whole one while the pointer rests on it.
void text_cut_colored(ImU32 color, std::string_view text, float max_width);

// A hover text for the last item, wrapped to a readable width.
void item_tooltip(std::string_view text, ImGuiHoveredFlags flags = 0);

// A combo box whose closed text is `preview` as it is; `id` is the widget's own (constant) id.
bool begin_combo_raw(const char* id, std::string_view preview);
// A selectable entry showing `text` as it is; its id comes from `text`'s bytes.
bool selectable_raw(std::string_view text, bool selected);

// A left-to-right row that moves an item to a new line when it does not fit in what is left
// of the row. Call `place(width)` before each item with the width that item will take.
class WrapRow {
public:
    void place(float item_width);

private:
    bool first_ = true;
};

// The width of a plain or skinned button for `label`.
float button_width(std::string_view label);

}  // namespace qv
