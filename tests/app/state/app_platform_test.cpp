/*
 * Checks that the smoke-test flag is matched as a whole argument and that the capture path comes
 * from QV_CAPTURE, a process-wide variable the test must remove at its end.
 */
#include "app/state/app_platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qv {
namespace {

TEST(AppPlatform, TestHooksFromTheCommandLineAndEnvironment) {
    char prog[] = "quorvane", flag[] = "--smoke-test", other[] = "--smoke-tests";
    char* with[] = {prog, other, flag};
    char* without[] = {prog, other};
    setenv("QV_CAPTURE", "shot.png", 1);
    auto hooks = test_hooks_from_environment(3, with);
    EXPECT_TRUE(hooks.smoke_test);
    EXPECT_EQ(hooks.capture_path, "shot.png");
    // The byte 0xFF never occurs in UTF-8, so the variable is set but not valid text, and no path
    // is expected.
    setenv("QV_CAPTURE", "bad\xff.png", 1);
    hooks = test_hooks_from_environment(2, without);
    EXPECT_FALSE(hooks.smoke_test);
    EXPECT_FALSE(hooks.capture_path);
    unsetenv("QV_CAPTURE");
}

}  // namespace
}  // namespace qv
