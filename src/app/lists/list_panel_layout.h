#pragma once
// Where the list panel put its parts in a frame: the record tests and the column reorder read.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {

struct ScreenRect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    float center_x() const { return (x0 + x1) * 0.5f; }
    float center_y() const { return (y0 + y1) * 0.5f; }
};

// The header cells (the record the column reorder uses), the resize handles, the rows drawn and
// the buttons and menu entries by their text.
struct ListPanelLayout {
    struct Cell {
        std::string key;
        ScreenRect rect;
    };
    std::vector<Cell> header_cells;
    std::vector<Cell> resize_handles;
    std::vector<std::pair<std::size_t, ScreenRect>> rows;  // library row or QUEUE index
    std::vector<std::pair<std::string, ScreenRect>> items;

    std::optional<ScreenRect> item(const std::string& label) const;
    std::optional<ScreenRect> row(std::size_t index) const;
    std::optional<ScreenRect> header(const std::string& key) const;
};

// Records the last item drawn under `label`, when a layout record is kept.
void note_item(ListPanelLayout* layout, std::string label);

}  // namespace qv
