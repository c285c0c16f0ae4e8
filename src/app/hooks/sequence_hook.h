#pragma once
// The QV_SEQUENCE_TEST check: one short track, queued twice and played, must switch from deck
// A to deck B by itself and then stop at the end of the QUEUE.

#include <string>

namespace qv {

class AppState;
class ShellFrame;

struct SequenceCheck {
    enum class State { Running, Passed, Failed };
    State state = State::Running;
    std::string failure;  // the failure text with the values compared
};

// One frame of the check. The first frame (frame count 0) adds the track, queues it twice and
// starts the QUEUE with the monitor muted; later frames judge the show once it has stopped.
// `clock_seconds` is the input clock: seconds since the window started.
SequenceCheck sequence_test_step(AppState& app, const std::string& track, double clock_seconds);

// Step 1 of the frame while QV_SEQUENCE_TEST is set: prints the OK line and closes the window
// when the check passes; ends the program with the failure text when it fails.
void sequence_test_hook(AppState& app, ShellFrame& frame);

}  // namespace qv
