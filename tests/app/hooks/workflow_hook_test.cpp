/*
 * Checks the workflow test that the application runs by itself on its first frame when the hook is
 * set. The result is read from standard output and from app_, and the files in the test folder
 * show what was saved.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/shell/frame_update.h"
#include "app/support/app_fixture.h"

namespace qv::testing {
namespace {

class WorkflowHook : public AppFixture {};

TEST_F(WorkflowHook, PrintsItsLineAndNeverWritesTheLibraryFile) {
    const auto file = dir_ / "music-library.json";
    {
        std::ofstream out(file);
        // This text is not JSON, so any save of the library would visibly replace it.
        out << "operator's library";
    }
    TestHookSettings hooks;
    hooks.workflow_test = true;
    create_app(hooks);
    app_->queue = {"/m/earlier.mp3"};  // appended after what the QUEUE held
    ::testing::internal::CaptureStdout();
    frame();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "WORKFLOW_SMOKE_OK: Shift range, Ctrl selection, ordered batch append, sort preserves selection\n");
    EXPECT_EQ(app_->library.size(), 8u);
    EXPECT_EQ(app_->selected_paths.size(), 5u);
    EXPECT_EQ(app_->queue, (std::vector<std::string>{"/m/earlier.mp3", "track1.mp3", "track2.mp3", "track3.mp3",
                                                     "track4.mp3"}));
    // The second frame runs no check again; neither the periodic save nor the exit writes.
    ::testing::internal::CaptureStdout();
    // The clock moves on six seconds in total, to give the periodic save a chance to run.
    for (int i = 0; i < 3; ++i) {
        advance(std::chrono::seconds(2));
        frame();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    save_on_exit(*app_);
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "operator's library");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "music-library.json.tmp"));
    // The layout file shows that saving as such still works; only the library is held back.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "layout-settings.json"));
}

TEST(WorkflowHookSettings, AnyValueSwitchesItOn) {
    ::setenv("QV_WORKFLOW_TEST", "", 1);
    // An empty value still counts as set; only a missing variable leaves the hook off.
    EXPECT_TRUE(test_hooks_from_environment(0, nullptr).workflow_test);
    ::unsetenv("QV_WORKFLOW_TEST");
    EXPECT_FALSE(test_hooks_from_environment(0, nullptr).workflow_test);
}

}  // namespace
}  // namespace qv::testing
