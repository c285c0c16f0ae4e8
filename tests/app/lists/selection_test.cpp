/*
 * Checks how clicks with and without modifier keys change the selected library rows, the anchor
 * that ranges start from, and the cursor. The clicks of a test act on one shared list state, so
 * each result depends on those before it.
 */
#include <gtest/gtest.h>

#include "app/lists/selection.h"
#include "app/support/tracks.h"

namespace qv::testing {
namespace {

class Selection : public ::testing::Test {
protected:
    // A library of `n` tracks, "/m/t0.mp3" onwards.
    void library_of(int n) {
        for (int i = 0; i < n; ++i) lists_.library.push_back(make_track("/m/t" + std::to_string(i) + ".mp3"));
    }
    // Turns the selected paths back into row numbers in ascending order. A selected path that is
    // no longer in the library does not show up.
    std::vector<int> selected_rows() const {
        std::vector<int> rows;
        for (std::size_t i = 0; i < lists_.library.size(); ++i)
            if (lists_.selected_paths.contains(lists_.library[i].path))
                rows.push_back(static_cast<int>(i));
        return rows;
    }

    ListState lists_;
};

TEST_F(Selection, SelectionClicks) {
    library_of(8);
    const Modifiers plain{}, shift{true, false, false}, ctrl{false, true, false}, both{true, true, false};
    struct Step {
        std::size_t row;
        Modifiers mods;
        std::vector<int> selected;
        std::optional<int> anchor;
        int cursor;
    };
    // Shift on 6 with anchor 3 replaces the selection with 3 to 6. Shift and Ctrl on 1 then adds 1
    // to 3 and keeps the anchor.
    const Step steps[] = {
        {2, plain, {2}, 2, 2},
        {5, shift, {2, 3, 4, 5}, 2, 5},
        {3, ctrl, {2, 4, 5}, 3, 3},
        {6, shift, {3, 4, 5, 6}, 3, 6},
        {1, both, {1, 2, 3, 4, 5, 6}, 3, 1},
        {4, ctrl, {1, 2, 3, 5, 6}, 4, 4},
        {4, ctrl, {1, 2, 3, 4, 5, 6}, 4, 4},
        {7, plain, {7}, 7, 7},
        {99, plain, {7}, 7, 7},  // outside the library: nothing
        {5, Modifiers{false, false, true}, {5, 7}, 5, 5},  // the command key toggles like Ctrl
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(::testing::Message() << "row " << s.row);
        select_library_row(lists_, s.row, s.mods);
        EXPECT_EQ(selected_rows(), s.selected);
        // Stops the test before the dereference below if no anchor is set.
        ASSERT_TRUE(lists_.selection_anchor);
        EXPECT_EQ(*lists_.selection_anchor, lists_.library[*s.anchor].path);
        EXPECT_EQ(lists_.library_cursor, static_cast<std::size_t>(s.cursor));
    }
}

TEST_F(Selection, ShiftWithAnAnchorThatLeftTheLibraryStartsAtTheClickedRow) {
    library_of(6);
    select_library_row(lists_, 1, {});
    // The anchor still names the removed track's path, so the Shift click finds no start row and
    // selects row 3 alone.
    lists_.library.erase(lists_.library.begin() + 1);
    select_library_row(lists_, 3, {true, false, false});
    EXPECT_EQ(selected_rows(), (std::vector<int>{3}));
}

}  // namespace
}  // namespace qv::testing
