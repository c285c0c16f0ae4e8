/*
 * Checks map_file_for_run against real files in a scratch directory: a regular file yields its
 * exact bytes at one lasting address, and paths without mappable content yield nothing.
 */
#include "platform/mapped_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace qv::platform {
namespace {

// The process id keeps parallel runs apart. Tests in one process share the path, so leftovers are
// removed first, such as those of a test that stopped at a failed ASSERT.
std::filesystem::path scratch() {
    auto dir = std::filesystem::temp_directory_path() / ("qv-mapped-file-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(MappedFile, GivesTheFileBytesOncePerPath) {
    const auto dir = scratch();
    const auto path = (dir / "face.ttc").string();
    // The explicit length 9 (two bytes, six letters, one byte) is needed because the leading zero
    // would otherwise end the string at once. The temporary stream closes with this statement, so
    // the bytes are written before mapping.
    std::ofstream(path, std::ios::binary) << std::string("\x00\x01glyphs\xff", 9);
    const auto first = map_file_for_run(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(first->data()), first->size()), std::string("\x00\x01glyphs\xff", 9));
    const auto again = map_file_for_run(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->data(), first->data()) << "mapped once, kept for the run";
    EXPECT_EQ(again->size(), first->size());
    std::filesystem::remove_all(dir);
}

// Nothing to map gives none, at once: a FIFO is not waited on.
TEST(MappedFile, NothingToMapGivesNone) {
    const auto dir = scratch();
    std::ofstream(dir / "empty.ttf").close();
    std::filesystem::create_directories(dir / "folder.ttf");
    // Asserted because a FIFO that was not created would pass below merely as another missing
    // file.
    ASSERT_EQ(::mkfifo((dir / "fifo.ttf").c_str(), 0600), 0);
    for (const char* name : {"missing.ttf", "empty.ttf", "folder.ttf", "fifo.ttf"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(map_file_for_run((dir / name).string()));
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::platform
