#include <gtest/gtest.h>

#include "app/lists/queue_edit.h"
#include "app/lists/selection.h"
#include "app/support/app_fixture.h"

namespace qv::testing {
namespace {

class QueueEdit : public AppFixture {
protected:
    void queue_of(std::size_t n) {
        app_->queue.clear();
        for (std::size_t i = 0; i < n; ++i) app_->queue.push_back("/m/q" + std::to_string(i) + ".mp3");
    }
};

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

TEST_F(QueueEdit, RemoveAndMoveKeepPositionAndSelectionInside) {
    queue_of(3);
    app_->queue_position = 2;
    app_->queue_selection = 0;
    remove_queue_selection(*app_, *app_, *app_);
    EXPECT_EQ(app_->queue, (std::vector<std::string>{"/m/q1.mp3", "/m/q2.mp3"}));
    EXPECT_EQ(app_->queue_selection, 0u);
    EXPECT_EQ(app_->queue_position, 1u);  // min(2, 1)
    EXPECT_EQ(app_->status_message, "QUEUEから外しました。元の音楽ファイルと曲一覧は変更していません。");

    queue_of(1);
    app_->queue_position.reset();
    app_->queue_selection = 0;
    remove_queue_selection(*app_, *app_, *app_);
    EXPECT_TRUE(app_->queue.empty());
    EXPECT_FALSE(app_->queue_position);
    EXPECT_FALSE(app_->queue_selection);

    queue_of(3);
    app_->queue_position.reset();
    app_->queue_selection = 2;
    remove_queue_selection(*app_, *app_, *app_);
    EXPECT_EQ(app_->queue_selection, 1u);
    EXPECT_EQ(app_->queue_position, 0u);  // none before: the first entry

    queue_of(5);  // playing: P stays, only later entries go
    app_->playing = true;
    app_->queue_position = 1;
    app_->queue_selection = 4;
    remove_queue_selection(*app_, *app_, *app_);
    EXPECT_EQ(app_->queue_position, 1u);
    EXPECT_EQ(app_->queue_selection, 3u);

    queue_of(5);  // stopped: "↑" on S = 3 swaps 2 and 3 and START plays the moved entry
    app_->playing = false;
    app_->queue_selection = 3;
    move_queue_selection_up(*app_, *app_);
    EXPECT_EQ(app_->queue[2], "/m/q3.mp3");
    EXPECT_EQ(app_->queue[3], "/m/q2.mp3");
    EXPECT_EQ(app_->queue_selection, 2u);
    EXPECT_EQ(app_->queue_position, 2u);
    move_queue_selection_down(*app_, *app_);
    EXPECT_EQ(app_->queue[3], "/m/q3.mp3");
    EXPECT_EQ(app_->queue_selection, 3u);
    EXPECT_EQ(app_->queue_position, 3u);

    app_->playing = true;  // playing: the position never moves
    app_->queue_position = 1;
    move_queue_selection_up(*app_, *app_);
    EXPECT_EQ(app_->queue_selection, 2u);
    EXPECT_EQ(app_->queue_position, 1u);
    move_queue_selection_up(*app_, *app_);  // not above the entry after NOW
    EXPECT_EQ(app_->queue_selection, 2u);
}

}  // namespace
}  // namespace qv::testing
