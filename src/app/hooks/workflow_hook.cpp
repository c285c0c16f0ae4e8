/*
 * Drives the list operations on eight made-up tracks and compares counts and paths after each one.
 * The steps build on each other: the selection made first is what gets queued, must survive the
 * sorts, and is then extended by one. The first mismatch ends the process, so the final OK line is
 * reached only if every check held.
 */
#include <cstdio>

#include "app/hooks/test_hooks.h"
#include "app/lists/list_sort.h"
#include "app/lists/queue_edit.h"
#include "app/lists/selection.h"
#include "app/state/app_state.h"
#include "common/path_identity.h"

namespace qv {
namespace {

void expect_count(const char* what, std::size_t expected, std::size_t actual) {
    if (expected != actual)
        fail_test_hook(std::string("workflow: ") + what + ": expected " + std::to_string(expected) + ", got " +
                       std::to_string(actual));
}

// Compared as paths through `paths_equal`, not as plain strings.
void expect_path(const char* what, const std::string& expected, const std::string& actual) {
    if (!paths_equal(expected, actual))
        fail_test_hook(std::string("workflow: ") + what + ": expected \"" + expected + "\", got \"" + actual + "\"");
}

}  // namespace

void workflow_test_hook(AppState& app) {
    // The synthetic tracks must never reach the operator's library file.
    app.library_file_frozen = true;
    std::vector<Track> tracks;
    for (int i = 0; i < 8; ++i) {
        Track t;
        t.path = "track" + std::to_string(i) + ".mp3";
        t.title = "曲 " + std::to_string(i);
        t.artist = "Test Artist";
        tracks.push_back(std::move(t));
    }
    app.library = std::move(tracks);

    // The plain click on row 1 sets the start of the range; the Shift click on row 4 then takes
    // rows 1, 2, 3 and 4.
    select_library_row(app.lists(), 1, {});
    select_library_row(app.lists(), 4, Modifiers{.shift = true});
    expect_count("selected tracks after the Shift range", 4, app.selected_paths.size());

    // The four entries are appended after whatever the QUEUE already held.
    const std::size_t before = app.queue.size();
    add_selection_to_queue(app.lists(), app.playback(), app.status());
    // The difference is unsigned: a queue that shrank would wrap to a huge number and still fail.
    expect_count("QUEUE entries appended", 4, app.queue.size() - before);
    expect_path("first appended QUEUE entry", "track1.mp3", app.queue[before]);
    expect_path("fourth appended QUEUE entry", "track4.mp3", app.queue[before + 3]);

    sort_list_by_column(app.lists(), app.playback(), ListKind::Library, "title");
    sort_list_by_column(app.lists(), app.playback(), ListKind::Library, "title");
    expect_count("selected tracks after sorting twice", 4, app.selected_paths.size());

    // Row 0 must be unselected for the count to go from 4 to 5. Sorted by title it holds track 0
    // or track 7, depending on direction, and the selection is tracks 1 to 4.
    select_library_row(app.lists(), 0, Modifiers{.ctrl = true});
    expect_count("selected tracks after the Ctrl click", 5, app.selected_paths.size());

    std::printf("WORKFLOW_SMOKE_OK: Shift range, Ctrl selection, ordered batch append, sort preserves selection\n");
    std::fflush(stdout);
}

}  // namespace qv
