/*
 * Tests how tags and file names become track fields. The first test needs an ffmpeg with
 * libmp3lame on the PATH: it makes a cover image, encodes tagged MP3s around it and compares what
 * is read back; the second needs no files.
 */
#include "library/track_tags.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace qv {
namespace {

namespace fs = std::filesystem;
using qv::testing::fresh_temp_dir;
using qv::testing::read_all;

// True only for exit status 0. A missing program makes the shell return 127, so the calling
// assertion fails rather than skipping the test. Output is discarded, so rerun the command by hand
// to see its message.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// MP3s encoded and tagged by ffmpeg, read back with the values put in.
TEST(TrackTags, RealFilesTaggedByFfmpeg) {
    const fs::path dir = fresh_temp_dir("tags");
    const std::string cover = (dir / "cover.png").string();
    ASSERT_TRUE(run("ffmpeg -v error -y -f lavfi -i color=c=red:s=32x32:d=1 -frames:v 1 '" + cover + "'"));
    // Some values are chosen for their parsing: "5/9" must give track 5, " 124 " must give 124
    // despite the blanks, and "(13)Pop" must come back unchanged.
    const std::string meta =
        " -metadata 'title=夜の曲' -metadata 'artist=Artist Ä' -metadata album=Alb -metadata 'genre=(13)Pop'"
        " -metadata date=2003 -metadata track=5/9 -metadata 'TBPM= 124 '";
    struct Case {
        std::string version;
        std::optional<std::int32_t> year;  // 2.4 stores the date in TDRC, which is not read
    } cases[] = {{"3", 2003}, {"4", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE("ID3v2." + c.version);
        const std::string out = (dir / ("v2" + c.version + ".mp3")).string();
        ASSERT_TRUE(run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -i '" + cover +
                        "' -map 0 -map 1 -c:a libmp3lame -b:a 64k -c:v copy -id3v2_version " + c.version + meta +
                        " -metadata:s:v 'title=Album cover' -metadata:s:v 'comment=Cover (front)' '" + out + "'"));
        const Track t = build_track(out);
        EXPECT_FALSE(t.missing);
        EXPECT_EQ(t.title, "夜の曲");
        EXPECT_EQ(t.artist, "Artist Ä");
        EXPECT_EQ(t.album, "Alb");
        EXPECT_EQ(t.genre, "(13)Pop");
        EXPECT_EQ(t.year, c.year);
        EXPECT_EQ(t.track_number, 5u);
        EXPECT_EQ(t.source_bpm, 124.0f);
        ASSERT_TRUE(t.cover_art);
        auto img = read_cover_art(t);
        ASSERT_TRUE(img) << img.error();
        // The bytes can match exactly because "-c:v copy" embeds the PNG without encoding it
        // again.
        EXPECT_EQ(std::string(img->begin(), img->end()), read_all(cover));
    }
    // An MP3 without a tag keeps its file-name title.
    const std::string bare = (dir / "bare song.mp3").string();
    // Version 0 makes ffmpeg leave out the ID3v2 header.
    ASSERT_TRUE(run("ffmpeg -v error -y -f lavfi -i sine=duration=1 -c:a libmp3lame -id3v2_version 0 '" + bare + "'"));
    const Track t = build_track(bare);
    EXPECT_EQ(t.title, "bare song");
    EXPECT_TRUE(t.artist.empty());
    EXPECT_FALSE(t.cover_art);
}

// Only the last dot starts an extension, so "song.live.mp3" keeps "song.live", while a leading dot
// belongs to the name. The byte FF is not valid UTF-8 and becomes U+FFFD (EF BF BD). Paths without
// a file name, such as "/" and "/m/..", give an empty title.
TEST(TrackTags, TitleFromTheFileName) {
    struct Case {
        std::string_view path, title;
    } cases[] = {
        {"/m/song.live.mp3", "song.live"}, {"/m/.hidden", ".hidden"}, {"/m/noext", "noext"},
        {"/m/a.", "a"},                    {"/m/bad\xFF.mp3", "bad\xEF\xBF\xBD"}, {"/", ""},
        {"", ""},                          {"/m/..", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(title_from_file_name(c.path), c.title) << c.path;
}

}  // namespace
}  // namespace qv
