/*
 * Checks the edits of the play queue: appending the selected library rows, removing the selected
 * entry and moving it up or down. Position and selection are indices into the queue, so each edit
 * has to adjust them along with the entries. The steps of a test run on one shared record, and
 * each starts from what the previous one left.
 */
#include <gtest/gtest.h>

#include "app/lists/queue_edit.h"
#include "app/lists/selection.h"
#include "app/support/tracks.h"

namespace qv::testing {
namespace {

class QueueEdit : public ::testing::Test {
protected:
    // A library of `n` tracks, "/m/t0.mp3" onwards.
    void library_of(int n) {
        for (int i = 0; i < n; ++i) r_.library.push_back(make_track("/m/t" + std::to_string(i) + ".mp3"));
    }
    void queue_of(std::size_t n) {
        // Only the entries are replaced. Position and selection keep their old values, so tests
        // set the ones they depend on.
        r_.queue.clear();
        for (std::size_t i = 0; i < n; ++i) r_.queue.push_back("/m/q" + std::to_string(i) + ".mp3");
    }

    // The records the QUEUE's edits read and write.
    struct Records : ListState, PlaybackState, StatusLine {};
    // Passed once for each parameter, because it converts to every base record the edits take.
    Records r_;
};

TEST_F(QueueEdit, SelectionGoesToTheQueueInLibraryOrder) {
    library_of(6);
    add_selection_to_queue(r_, r_, r_);  // nothing selected
    EXPECT_TRUE(r_.queue.empty());
    EXPECT_FALSE(r_.queue_position);
    select_library_row(r_, 5, {});
    // Ctrl adds row 2 after row 5, yet t2 is queued first: the order comes from the library, not
    // from the clicks.
    select_library_row(r_, 2, {false, true, false});
    add_selection_to_queue(r_, r_, r_);
    EXPECT_EQ(r_.queue, (std::vector<std::string>{"/m/t2.mp3", "/m/t5.mp3"}));
    EXPECT_EQ(r_.queue_position, 0u);
    EXPECT_EQ(r_.queue_selection, 1u);
    EXPECT_EQ(r_.status_message, "QUEUEへ2曲追加しました");
    r_.queue_position = 1;
    // Adding does not clear the selection, so the same two tracks are appended again. Duplicates
    // are allowed in the queue.
    add_selection_to_queue(r_, r_, r_);
    EXPECT_EQ(r_.queue.size(), 4u);
    EXPECT_EQ(r_.queue[3], "/m/t5.mp3");
    EXPECT_EQ(r_.queue_position, 1u);  // kept once set
    EXPECT_EQ(r_.queue_selection, 3u);
    EXPECT_EQ(r_.status_message, "QUEUEへ2曲追加しました");
}

TEST_F(QueueEdit, RemoveAndMoveKeepPositionAndSelectionInside) {
    queue_of(3);
    r_.queue_position = 2;
    r_.queue_selection = 0;
    remove_queue_selection(r_, r_, r_);
    EXPECT_EQ(r_.queue, (std::vector<std::string>{"/m/q1.mp3", "/m/q2.mp3"}));
    // The index stays 0 and now names q1, which moved up into the gap.
    EXPECT_EQ(r_.queue_selection, 0u);
    EXPECT_EQ(r_.queue_position, 1u);  // min(2, 1)
    EXPECT_EQ(r_.status_message, "QUEUEから外しました。元の音楽ファイルと曲一覧は変更していません。");

    queue_of(1);
    r_.queue_position.reset();
    r_.queue_selection = 0;
    remove_queue_selection(r_, r_, r_);
    EXPECT_TRUE(r_.queue.empty());
    EXPECT_FALSE(r_.queue_position);
    EXPECT_FALSE(r_.queue_selection);

    queue_of(3);
    r_.queue_position.reset();
    r_.queue_selection = 2;
    remove_queue_selection(r_, r_, r_);
    // The last entry went, so the selection steps back from 2 to 1, the new last index.
    EXPECT_EQ(r_.queue_selection, 1u);
    EXPECT_EQ(r_.queue_position, 0u);  // none before: the first entry

    queue_of(5);  // playing: P stays, only later entries go
    r_.playing = true;
    r_.queue_position = 1;
    r_.queue_selection = 4;
    remove_queue_selection(r_, r_, r_);
    EXPECT_EQ(r_.queue_position, 1u);
    EXPECT_EQ(r_.queue_selection, 3u);

    queue_of(5);  // stopped: "↑" on S = 3 swaps 2 and 3 and START plays the moved entry
    r_.playing = false;
    r_.queue_selection = 3;
    move_queue_selection_up(r_, r_);
    EXPECT_EQ(r_.queue[2], "/m/q3.mp3");
    EXPECT_EQ(r_.queue[3], "/m/q2.mp3");
    EXPECT_EQ(r_.queue_selection, 2u);
    EXPECT_EQ(r_.queue_position, 2u);
    move_queue_selection_down(r_, r_);
    EXPECT_EQ(r_.queue[3], "/m/q3.mp3");
    EXPECT_EQ(r_.queue_selection, 3u);
    EXPECT_EQ(r_.queue_position, 3u);

    r_.playing = true;  // playing: the position never moves
    r_.queue_position = 1;
    move_queue_selection_up(r_, r_);
    EXPECT_EQ(r_.queue_selection, 2u);
    EXPECT_EQ(r_.queue_position, 1u);
    // Another step up would put the entry at index 1, where the playing one is, so the call
    // changes nothing.
    move_queue_selection_up(r_, r_);  // not above the entry after NOW
    EXPECT_EQ(r_.queue_selection, 2u);
}

}  // namespace
}  // namespace qv::testing
