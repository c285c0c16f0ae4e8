/*
 * Plays one track through the real queue and judges the outcome from the state the player leaves
 * behind. The hook calls the step once per frame: frame 0 sets up and starts playback, later
 * frames wait while `playing` is set, and the first stopped frame is compared with the expected
 * end state. A failure ends the process, a pass prints the OK line and asks the window to close.
 */
#include "app/hooks/sequence_hook.h"

#include <cstdio>

#include <imgui.h>

#include "app/decks/start.h"
#include "app/hooks/test_hooks.h"
#include "app/lists/add_tracks.h"
#include "app/state/app_state.h"
#include "app/ui/shell_frame.h"
#include "common/path_identity.h"

namespace qv {
namespace {

SequenceCheck failed(std::string text) { return {SequenceCheck::State::Failed, std::move(text)}; }

// The limit itself counts as late: 14.9 goes on, 15.0 fails.
bool timed_out(double clock_seconds) { return clock_seconds >= 15.0; }

std::string position_text(const std::optional<std::size_t>& p) { return p ? std::to_string(*p) : "none"; }

}  // namespace

SequenceCheck sequence_test_step(AppState& app, const std::string& track, double clock_seconds) {
    if (app.frame_count == 0) {
        app.monitor_on = false;
        add_tracks_to_library(app.lists(), app.analysis(), app.layout_state(), app.platform,
                              std::vector<std::string>{track});
        // The entries name the track as the library holds it, so they find it there.
        const std::string entry = make_absolute(track);
        // The same path twice gives entries 0 and 1, so only the position tells which of them
        // played.
        app.queue.push_back(entry);
        app.queue.push_back(entry);
        app.queue_position = 0;
        app.queue_selection = 0;
        start_queue_playback(app.lists(), app.playback(), app.mix(), app.engine(), app.status());
    } else if (!app.playing) {
        // Playback that stops early, for example because the first load failed, also clears
        // `playing`; the position is then still 0 and the check fails here.
        if (app.queue_position != std::optional<std::size_t>(1))
            return failed("sequence must advance to track 2 (QUEUE position " + position_text(app.queue_position) +
                          ", expected 1)");
        if (!app.current_on_deck_b) return failed("second track must play on Deck B (it played on Deck A)");
        // The text comes from the message set when the last entry runs out. If the second track
        // stopped through an error, position and deck would be right but this message would
        // differ.
        if (app.status_message.find("最終曲") == std::string::npos)
            return failed("sequence must end normally: " + app.status_message);
        // The time limit holds in the frame of the pass too: a show that took 15 s fails.
        if (timed_out(clock_seconds)) return failed("sequence timeout");
        return {SequenceCheck::State::Passed, {}};
    }
    if (timed_out(clock_seconds)) return failed("sequence timeout");
    // The default value means Running, so the hook does nothing but ask for another frame.
    return {};
}

void sequence_test_hook(AppState& app, ShellFrame& frame) {
    if (!app.hooks.sequence_path) return;
    const SequenceCheck check = sequence_test_step(app, *app.hooks.sequence_path, ImGui::GetTime());
    if (check.state == SequenceCheck::State::Failed) fail_test_hook(check.failure);
    if (check.state == SequenceCheck::State::Passed) {
        std::printf("SEQUENCE_SMOKE_OK: A -> B, queue order, natural final stop\n");
        std::fflush(stdout);
        frame.close_window();
    }
    // Frames must keep coming without user input, or neither the stop nor the time limit would be
    // noticed.
    frame.request_repaint_after(std::chrono::milliseconds(30));
}

}  // namespace qv
