/*
 * Checks from a table of cases when unrequested_headless_driver returns an error: for a driver
 * without a screen that the request did not name.
 */
#include "app/shell/gui_shell.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(GuiShell, AScreenlessVideoDriverFailsUnlessTheOperatorAskedForIt) {
    // The request is read as a comma-separated list and compared without regard to case:
    // "x11,dummy" allows dummy. A name must match whole, so "dummyx" does not, and an empty
    // request counts as none.
    const struct {
        const char* driver;
        std::optional<std::string_view> requested;
        bool fails;
    } cases[] = {
        {"x11", std::nullopt, false},
        {"wayland", std::nullopt, false},
        {"KMSDRM", std::nullopt, false},
        {"offscreen", std::nullopt, true},
        {"dummy", std::nullopt, true},
        {"evdev", std::nullopt, true},
        {"offscreen", "x11", true},  // asked for X; SDL still fell back
        {"offscreen", "", true},
        {"offscreen", "offscreen", false},
        {"offscreen", "OFFSCREEN", false},
        {"dummy", "x11,dummy", false},
        {"dummy", "dummyx", true},
    };
    for (const auto& c : cases) {
        auto error = unrequested_headless_driver(c.driver, c.requested);
        EXPECT_EQ(error.has_value(), c.fails) << c.driver << " asked " << c.requested.value_or("(unset)");
        // The message must quote the driver's name, so the operator can see which one was picked.
        if (error) {
            EXPECT_NE(error->find(std::string("\"") + c.driver + "\""), std::string::npos) << *error;
        }
    }
}

}  // namespace
}  // namespace qv
