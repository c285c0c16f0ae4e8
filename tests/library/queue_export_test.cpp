/*
 * Exercises the queue export against real files: writing through symbolic links, keeping
 * permissions, and failing on a folder. Each test works in its own temporary folder and compares
 * full directory listings, so a leftover temporary file shows up as an extra name.
 */
#include "library/queue_export.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;
using qv::testing::fresh_temp_dir;
using qv::testing::read_all;
using qv::testing::write_all;

// Sorted because directory iteration has no fixed order. Subfolders are listed by name but not
// entered.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions(); }

TEST(QueueExport, ALinkStaysAndItsTargetGetsTheNewText) {
    const fs::path d = fresh_temp_dir("export");
    fs::create_directories(d / "lists");
    write_all(d / "lists/real.m3u8", "old");
    fs::create_symlink("lists/real.m3u8", d / "relative.m3u8");   // relative to the link's folder
    fs::create_symlink(d / "relative.m3u8", d / "chain.m3u8");     // a link to a link
    fs::create_symlink("lists/new.m3u8", d / "dangling.m3u8");     // points to nothing yet
    struct Case {
        const char* chosen;
        const char* target;
    } cases[] = {
        {"relative.m3u8", "lists/real.m3u8"},
        {"chain.m3u8", "lists/real.m3u8"},
        {"dangling.m3u8", "lists/new.m3u8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        // The text holds the link's name because two cases share real.m3u8; with equal texts, the
        // second would pass even if nothing had been written.
        const std::string text = std::string("#EXTM3U\r\n/m/") + c.chosen + "\r\n";
        ASSERT_TRUE(write_queue_export((d / c.chosen).string(), text));
        EXPECT_TRUE(fs::is_symlink(d / c.chosen));
        EXPECT_EQ(read_all(d / c.target), text);
    }
    // Both folders are listed, since a temporary file could be left beside the link or beside its
    // target. new.m3u8 exists only through the dangling link.
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"chain.m3u8", "dangling.m3u8", "lists", "relative.m3u8"}));
    EXPECT_EQ(names_in(d / "lists"), (std::vector<std::string>{"new.m3u8", "real.m3u8"}));
}

TEST(QueueExport, TheOldPermissionsStayAndNoOtherFileIsTouched) {
    const fs::path d = fresh_temp_dir("export");
    const fs::path target = d / "queue.m3u8";
    write_all(target, "old");
    // Owner-only access differs from what a new file gets under a common umask such as 022, so a
    // replacement file that did not copy the mode would be noticed.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    // Files that an earlier, fixed temporary name would have overwritten and removed.
    write_all(d / "queue.m3u8.tmp", "someone else's file");
    fs::create_directory(d / "queue.m3u8.json.tmp");
    ASSERT_TRUE(write_queue_export(target.string(), "new"));
    EXPECT_EQ(read_all(target), "new");
    EXPECT_EQ(mode_of(target), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_all(d / "queue.m3u8.tmp"), "someone else's file");
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"queue.m3u8", "queue.m3u8.json.tmp", "queue.m3u8.tmp"}));

    // A new file gets the usual permissions; a group-readable one keeps them.
    const fs::path fresh = d / "fresh.m3u";
    ASSERT_TRUE(write_queue_export(fresh.string(), "x"));
    // Only the owner bits are compared, because the umask of the test run decides those for group
    // and others.
    EXPECT_EQ(mode_of(fresh) & fs::perms::owner_all, fs::perms::owner_read | fs::perms::owner_write);
    // Group write is the telling bit: a umask of 022 would strip it from a newly created file, so
    // the mode has to be carried over explicitly or the file kept.
    fs::permissions(fresh, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);
    ASSERT_TRUE(write_queue_export(fresh.string(), "y"));
    EXPECT_EQ(mode_of(fresh), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write);

    // A folder at the chosen name: the system's text, and nothing is left behind.
    fs::create_directory(d / "folder.m3u8");
    auto failed = write_queue_export((d / "folder.m3u8").string(), "x");
    ASSERT_FALSE(failed);
    // Error 21 is EISDIR on Linux, and the whole text is compared, number included.
    EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
    EXPECT_EQ(names_in(d), (std::vector<std::string>{"folder.m3u8", "fresh.m3u", "queue.m3u8", "queue.m3u8.json.tmp",
                                                     "queue.m3u8.tmp"}));
}

}  // namespace
}  // namespace qv
