#include <gtest/gtest.h>

#include "app/lists/selection.h"
#include "app/support/app_fixture.h"

namespace qv::testing {
namespace {

class Selection : public AppFixture {
protected:
    std::vector<int> selected_rows() const {
        std::vector<int> rows;
        for (std::size_t i = 0; i < app_->library.size(); ++i)
            if (app_->selected_paths.contains(app_->library[i].path))
                rows.push_back(static_cast<int>(i));
        return rows;
    }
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
        select_library_row(*app_, s.row, s.mods);
        EXPECT_EQ(selected_rows(), s.selected);
        ASSERT_TRUE(app_->selection_anchor);
        EXPECT_EQ(*app_->selection_anchor, app_->library[*s.anchor].path);
        EXPECT_EQ(app_->library_cursor, static_cast<std::size_t>(s.cursor));
    }
}

TEST_F(Selection, ShiftWithAnAnchorThatLeftTheLibraryStartsAtTheClickedRow) {
    library_of(6);
    select_library_row(*app_, 1, {});
    app_->library.erase(app_->library.begin() + 1);
    select_library_row(*app_, 3, {true, false, false});
    EXPECT_EQ(selected_rows(), (std::vector<int>{3}));
}

}  // namespace
}  // namespace qv::testing
