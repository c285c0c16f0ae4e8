#include <gtest/gtest.h>

#include "app/lists/queue_edit.h"
#include "app/lists/selection.h"
#include "app/support/app_fixture.h"

namespace qv::testing {
namespace {

using QueueEdit = AppFixture;

TEST_F(QueueEdit, SelectionGoesToTheQueueInLibraryOrder) {
    library_of(6);
    add_selection_to_queue(*app_, *app_, *app_);  // nothing selected
    EXPECT_TRUE(app_->queue.empty());
    EXPECT_FALSE(app_->queue_position);
    select_library_row(*app_, 5, {});
    select_library_row(*app_, 2, {false, true, false});
    add_selection_to_queue(*app_, *app_, *app_);
    EXPECT_EQ(app_->queue, (std::vector<std::string>{"/m/t2.mp3", "/m/t5.mp3"}));
    EXPECT_EQ(app_->queue_position, 0u);
    EXPECT_EQ(app_->queue_selection, 1u);
    EXPECT_EQ(app_->status_message, "QUEUEへ2曲追加しました");
    app_->queue_position = 1;
    add_selection_to_queue(*app_, *app_, *app_);
    EXPECT_EQ(app_->queue.size(), 4u);
    EXPECT_EQ(app_->queue[3], "/m/t5.mp3");
    EXPECT_EQ(app_->queue_position, 1u);  // kept once set
    EXPECT_EQ(app_->queue_selection, 3u);
    EXPECT_EQ(app_->status_message, "QUEUEへ2曲追加しました");
}

}  // namespace
}  // namespace qv::testing
