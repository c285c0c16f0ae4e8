/*
 * Runs check_readable over real directory entries and compares both outcome and error text, where
 * an empty result stands for success.
 */
#include "platform/file_probe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace qv::platform {
namespace {

TEST(FileProbe, SaysWhetherAFileCanBeOpenedWithTheSystemsText) {
    const std::filesystem::path dir = testing::fresh_temp_dir("probe");
    testing::write_all(dir / "a.mp3", "x");
    testing::write_all(dir / "曲.mp3", "x");
    // Nobody writes to the FIFO: a probe that waited for a writer would never return.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    struct Case {
        std::filesystem::path path;
        // The two failures differ by cause: none.mp3 is absent from an existing directory, while
        // a.mp3/x.mp3 treats a regular file as a directory, so each must keep its own text.
        std::expected<void, std::string> result;
    } cases[] = {
        {dir / "a.mp3", {}},
        {dir / "曲.mp3", {}},
        {dir / "fifo", {}},
        {dir / "none.mp3", std::unexpected("No such file or directory")},
        {dir / "a.mp3" / "x.mp3", std::unexpected("Not a directory")},
    };
    for (const auto& c : cases) EXPECT_EQ(check_readable(c.path), c.result) << c.path;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::platform
