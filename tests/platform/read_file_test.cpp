/*
 * Checks how files are opened and read by name: what kinds of file are accepted, which error the
 * others give, and how the size limit applies. The first test fills a scratch directory with
 * files, links, a pipe and device links, then puts each name through both read_file and
 * RegularFile::open, which must agree. The second works at the edges of the limit and with a file
 * far too big to load.
 */
#include "platform/app_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/support/fixtures.h"

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

// What may sit at the name of a file the program reads: each is that file's read error at once,
// never a wait and never a read from a device.
TEST(ReadFile, OnlyRegularFilesAreReadAndNothingElseIsWaitedOn) {
    test::ScratchDir dir;
    test::write_bytes(dir / "plain.json", "{}");
    fs::create_symlink(dir / "plain.json", dir / "link.json");
    // No one writes to this pipe, so a plain blocking open for reading would hang the test instead
    // of failing it.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    fs::create_symlink(dir / "fifo.json", dir / "link-to-fifo.json");
    fs::create_symlink("/dev/zero", dir / "zero.json");
    // The null device reads as empty, so without a check of the file's type it would pass for an
    // empty file.
    fs::create_symlink("/dev/null", dir / "null.json");
    fs::create_directory(dir / "folder.json");
    fs::create_symlink(dir / "nowhere.json", dir / "dangling.json");
    struct Case {
        const char* name;
        const char* content;  // nullptr: refused
        bool not_found = false;
        bool not_regular = false;
    } cases[] = {
        {"plain.json", "{}"},
        {"link.json", "{}"},
        {"fifo.json", nullptr, false, true},
        {"link-to-fifo.json", nullptr, false, true},
        {"zero.json", nullptr, false, true},
        {"null.json", nullptr, false, true},
        {"folder.json", nullptr, false, true},
        {"dangling.json", nullptr, true, false},
        {"missing.json", nullptr, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = read_file((dir / c.name).string(), 1 << 20);
        auto opened = RegularFile::open((dir / c.name).string());
        if (c.content) {
            ASSERT_TRUE(got) << got.error().text;
            EXPECT_EQ(*got, c.content);
            ASSERT_TRUE(opened);
            EXPECT_EQ(opened->size(), 2u);
            continue;
        }
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().not_found, c.not_found);
        EXPECT_EQ(got.error().not_regular, c.not_regular);
        EXPECT_FALSE(got.error().text.empty());
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().not_regular, c.not_regular);
    }
    // Both are refused as not regular, but a directory keeps the system's own wording.
    EXPECT_EQ(read_file((dir / "fifo.json").string(), 1 << 20).error().text, "not a regular file");
    EXPECT_EQ(read_file((dir / "folder.json").string(), 1 << 20).error().text, "Is a directory (os error 21)");
}

TEST(ReadFile, TheLimitIsCheckedBeforeReading) {
    test::ScratchDir dir;
    test::write_bytes(dir / "small", std::string(1000, 'x'));
    // The limit is inclusive: 1,000 bytes pass at 1,000 and are refused at 999.
    EXPECT_EQ(read_file((dir / "small").string(), 1000).value().size(), 1000u);
    EXPECT_EQ(read_file((dir / "small").string(), 999).error().text, "File too large (os error 27)");
    // A sparse file of a terabyte is refused from its size alone, with no memory taken for it.
    const int fd = ::open((dir / "huge").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Extending the file sets its size to 2^40 bytes without writing data, so the test needs
    // hardly any disk space.
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 40), 0);
    ::close(fd);
    auto huge = read_file((dir / "huge").string(), std::size_t{1} << 30);
    ASSERT_FALSE(huge);
    EXPECT_FALSE(huge.error().not_found);
    EXPECT_EQ(huge.error().text, "File too large (os error 27)");
    // Large files come back whole.
    std::string big(3 << 20, 'a');
    // A changing letter every 4,093 bytes, a step that drifts against power-of-two block sizes, so
    // a block lost, repeated or out of place alters the comparison.
    for (std::size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>('b' + i % 20);
    test::write_bytes(dir / "big", big);
    EXPECT_EQ(read_file((dir / "big").string(), big.size()).value(), big);
}

}  // namespace
}  // namespace qv::platform
