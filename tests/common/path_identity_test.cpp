/*
 * Pins down when two path strings count as the same and how a relative one is made absolute. One
 * table drives both the pairwise comparison and the key form, so the two have to agree on each
 * row. The second test takes the standard library's lexical normalisation as the reference for
 * absolute input.
 */
#include "common/path_identity.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qv {
namespace {

TEST(PathsEqual, ComparesComponents) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"/music/a.mp3", "/music/a.mp3", true},
        {"/music//a.mp3", "/music/a.mp3", true},
        {"/music/./a.mp3", "/music/a.mp3", true},
        {"/music/", "/music", true},
        {"//music", "/music", true},
        {"/music/../a.mp3", "/a.mp3", false},  // links are not resolved
        {"music/a.mp3", "/music/a.mp3", false},
        {"./a.mp3", "a.mp3", false},
        {"/Music/a.mp3", "/music/a.mp3", false},
        {"/music/a.mp3", "/music/a.mp3/b", false},
        {"", "", true},
        {"", "/", false},
        {"", ".", false},
        {"./", ".", true},
        {"./.", "./", true},
        {"/", "./", false},
        {"a/b", "a//b/", true},
        {"/a", "a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(paths_equal(c.a, c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(paths_equal(c.b, c.a), c.equal) << c.b << " vs " << c.a;
        // Keys must match exactly when the paths compare equal, so a lookup by key gives the same
        // answer as a direct comparison.
        EXPECT_EQ(path_key(c.a) == path_key(c.b), c.equal) << c.a << " vs " << c.b;
    }
}

TEST(MakeAbsolute, ResolvesAgainstTheCurrentFolderLexically) {
    std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(make_absolute(""), "");
    EXPECT_EQ(make_absolute("/a/./b/../c.mp3"), "/a/c.mp3");
    // "x" and ".." cancel out as text, so no folder named x has to exist.
    EXPECT_EQ(make_absolute("x/../y.mp3"), cwd + "/y.mp3");
    EXPECT_EQ(make_absolute("y.mp3"), cwd + "/y.mp3");
    // Paths already in full form come back as the conversion would give them.
    for (const char* p : {"/a/b.mp3", "/a//b.mp3", "/a/b/", "/a/.", "/a/..", "/", "//a", "/a/.hidden", "/a/..b",
                          "/a/b./c", "/a/./b", "/\xE6\x9B\xB2/x y.mp3"})
        EXPECT_EQ(make_absolute(p), std::filesystem::path(p).lexically_normal().string()) << p;
}

}  // namespace
}  // namespace qv
