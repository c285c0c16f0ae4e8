#pragma once
// The window's top bar (heading, version, layout menu, layout reset, stream settings button,
// stream state) and its bottom bar with the status line.

#include <span>
#include <string>
#include <string_view>

namespace qv {

class AppState;
class ShellFrame;

// The top panel's contents: one row that wraps when the window is too narrow.
void header_bar_row(AppState& app, ShellFrame& frame);
// The bottom panel's contents: the status line; hovering it shows `error_lines` (the import
// errors) as they are stored, scrolled with the wheel when they are many.
void draw_status_message(std::string_view status, std::span<const std::string> error_lines);

// The contents of the "パネル / レイアウト" menu.
void layout_menu(AppState& app, ShellFrame& frame);

// The two bars as panels along the top and the bottom edge; each returns the height it took.
float draw_top_panel(AppState& app, ShellFrame& frame);
float draw_bottom_panel(AppState& app);

}  // namespace qv
