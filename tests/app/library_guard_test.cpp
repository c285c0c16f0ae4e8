#include "app/support/app_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace qv::testing {
namespace {

using namespace std::chrono_literals;

using LibraryGuard = AppFixture;

std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A start with empty lists must leave the operator's existing library file as it is, through
// the once-a-second check and the exit hook, and write only once the lists change.
TEST_F(LibraryGuard, FreshStartNeverReplacesTheLibraryFileWithEmptyLists) {
    const auto file = dir_ / "music-library.json";
    const std::string kept = "{\n  \"tracks\": [],\n  \"queue\": [\n    \"/music/keep.mp3\"\n  ]\n}";
    { std::ofstream(file, std::ios::binary) << kept; }
    create_app();
    for (int i = 0; i < 3; ++i) {
        advance(1s);
        frame();
    }
    app_->on_exit();
    EXPECT_EQ(read_text(file), kept);

    app_->queue.push_back("/music/new.mp3");
    advance(1s);
    frame();
    EXPECT_NE(read_text(file).find("/music/new.mp3"), std::string::npos);
}

}  // namespace
}  // namespace qv::testing
