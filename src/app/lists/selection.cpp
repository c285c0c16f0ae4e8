/*
 * Turns a click on a library row into changes to `selected_paths`, `selection_anchor` and
 * `library_cursor`. The selection and the anchor hold paths, while the cursor holds a row number.
 */
#include "app/lists/selection.h"

#include <algorithm>

namespace qv {

void select_library_row(ListState& lists, std::size_t row, Modifiers mods) {
    if (row >= lists.library.size()) return;
    const std::string& path = lists.library[row].path;
    const bool command = mods.ctrl || mods.command;
    if (mods.shift) {
        std::size_t start = row;
        if (lists.selection_anchor)
            if (auto idx = library_index_of(lists, *lists.selection_anchor)) start = *idx;
        if (!command) lists.selected_paths.clear();
        // Anchor row 5 and a click on 2 select rows 2 to 5. The anchor stays for the next Shift
        // click.
        const auto [lo, hi] = std::minmax(start, row);
        for (std::size_t i = lo; i <= hi; ++i) lists.selected_paths.insert(lists.library[i].path);
        lists.library_cursor = row;
        return;
    }
    if (command) {
        lists.selected_paths.toggle(path);
        lists.selection_anchor = path;
        lists.library_cursor = row;
        return;
    }
    lists.selected_paths.clear();
    lists.selected_paths.insert(path);
    lists.selection_anchor = path;
    lists.library_cursor = row;
}

}  // namespace qv
