#pragma once
// The test hooks of the frame other than the sequence check: the workflow check, the screenshot
// and the smoke test, and how a failed hook ends the program.

#include <string>

#include "app/state/app_platform.h"
#include "app/state/shell_state.h"

namespace qv {

class AppState;
class ShellFrame;

// A failed test hook: the text on standard error, then the program ends with status 1.
[[noreturn]] void fail_test_hook(const std::string& text);
// The QV_WORKFLOW_TEST check of selection, QUEUE append and sorting (first frame only).
void workflow_test_hook(AppState& app);
// QV_CAPTURE: the eighth frame is written to the file and the window closes.
void capture_hook(const TestHookSettings& hooks, const ShellState& shell, ShellFrame& frame);
// --smoke-test: three frames are drawn, a line says so and the window closes.
void smoke_hook(const TestHookSettings& hooks, const ShellState& shell, ShellFrame& frame);

}  // namespace qv
