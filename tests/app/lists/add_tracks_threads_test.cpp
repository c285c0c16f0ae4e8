/*
 * Adds real files from a temporary folder to the library and checks what ends up in the list. ID3
 * tags are built as bytes and written to disk, then the paths go through add_tracks_to_library,
 * which makes them absolute, drops repeats, reads tags and marks what it cannot use as a file as
 * missing. The same call may start a waveform batch, seen through analysis_rx and its counters.
 * Cover pictures are read later from the file itself, so a track's cover depends on that file
 * staying unchanged.
 */
#include "app/lists/add_tracks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "app/support/app_fixture.h"
#include "library/track_tags.h"
#include "support/id3_bytes.h"
#include "support/temp_dir.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using namespace qv::testing::id3;

// A few bytes of an MPEG frame header after the tag, as a music file has.
const Bytes kAudio = {0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0, 0, 0, 0, 0};

// A small picture whose bytes include the ones unsynchronisation changes.
Bytes picture(std::uint8_t mark) {
    // The signature takes bytes 0 to 7, so the mark lands at index 8, where TagTable reads it back
    // to tell which picture was found.
    Bytes img = bytes("\x89PNG\r\n\x1A\n");
    img.push_back(mark);
    // Every fourth byte is 0xFF and the rest lie between 0xE0 and 0xE6, so each 0xFF is followed
    // by a byte of at least 0xE0: i = 0 and 1 give FF E1. Unsynchronisation puts a zero between
    // such a pair, and a reader that leaves it in returns a different picture.
    for (int i = 0; i < 64; ++i) img.push_back(static_cast<std::uint8_t>(i % 4 == 0 ? 0xFF : 0xE0 + i % 7));
    return img;
}
// Body of a v2.3 picture frame: text encoding 0, the MIME type ended by a zero, the picture type,
// the description "d" ended by a zero, then the image up to the end of the frame.
Bytes apic(const Bytes& img, std::uint8_t type = 3) { return cat({{0}, bytes("image/png"), {0, type}, bytes("d"), {0}, img}); }

class AddTracks : public AppFixture {
protected:
    // The flag is set before the base set-up so that it already holds while that runs. The batch
    // tests need waveforms to stay unfilled between two adds, or their totals would shrink.
    void SetUp() override {
        hold_analysis_ = true;
        AppFixture::SetUp();
    }
    // A name may hold folders, as in "many/7.mp3", since the parents are created first. The
    // temporary stream closes at the end of its statement, so the file is complete on disk before
    // its path is handed on.
    std::string write(const std::string& name, const Bytes& content) {
        const fs::path p = dir_ / "music" / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                 static_cast<std::streamsize>(content.size()));
        return p.string();
    }
    // Looks the track up by the very path passed in, so it suits paths that are already absolute
    // and normalised. ASSERT_TRUE cannot be used in a function that returns a value, so a path not
    // found is reported and entry 0 is returned. The reference points into the library: copy the
    // track if the library changes afterwards, as the cover test does.
    const Track& added(const std::string& path) {
        add_tracks_to_library(app_->lists(), app_->analysis(), app_->layout_state(), app_->platform,
                              std::vector<std::string>{path});
        const auto idx = app_->library.find(path);
        EXPECT_TRUE(idx) << path;
        return app_->library[idx.value_or(0)];
    }
};

// An empty string or optional means that the tag gave nothing for that field. The title is the
// exception: without a usable one it is the file name less its extension, so "song.live.mp3" gives
// "song.live", while ".mp3" stays whole.
struct Expect {
    std::string artist, title, album, genre;
    std::optional<std::int32_t> year;
    std::optional<std::uint32_t> track;
    std::optional<float> bpm;
    std::optional<std::uint8_t> cover;  // the mark byte of the picture found
};

// UTF-16 text after the byte order mark FF FE is little-endian, so B8 6A is U+6AB8 and the two
// zeros end the text. Without a mark it is read the same way, and 'A' 0 'B' 0 gives "AB".
TEST_F(AddTracks, TagTable) {
    const Bytes jp = bytes("\xE6\xAA\xB8\xE6\xAA\xAC");  // 檸檬
    // The year is signed, so "-44" is kept, while 2147483648 is one past the largest 32-bit value
    // and gives no year instead of a wrapped one. This frame belongs to v2.3; the v2.4 case shows
    // that a TDRC frame does not fill the year.
    const auto year = [](std::string_view t) { return frame23("TYER", latin1(t)); };
    // 4294967295 is the largest value the field can hold and is kept, while 4294967296 gives no
    // number instead of wrapping to 0. The total after the slash is not judged, so "4294967295/0"
    // still counts.
    const auto trck = [](std::string_view t) { return frame23("TRCK", latin1(t)); };
    const auto tbpm = [](std::string_view t) { return frame23("TBPM", latin1(t)); };
    // Damage in one frame must not cost the others. A TIT2 that claims 999 bytes runs past the tag
    // and is dropped, but the artist before it stays; a TIT2 of size zero is passed over and the
    // artist after it is still read.
    struct Case {
        std::string name;
        // The two extended headers count their size differently. In v2.3 the 6 leaves out its own
        // four bytes and covers two flag bytes and four of padding size, ten bytes in all; in v2.4
        // the sync-safe 6 is the whole header. Mixing them up would start the frame search four
        // bytes off.
        Bytes tag_bytes;
        Expect want;
    } cases[] = {
        {"v22.mp3",
         tag(2, 0, cat({frame22("TT2", latin1("T")), frame22("TP1", latin1("A")), frame22("TAL", latin1("Al")),
                        frame22("TCO", latin1("(13)")), frame22("TYE", latin1("1999")), frame22("TRK", latin1("3/12")),
                        frame22("TBP", latin1("128")), frame22("PIC", cat({{0}, bytes("PNG"), {3, 0}, picture(1)}))})),
         {"A", "T", "Al", "(13)", 1999, 3u, 128.0f, 1}},
        {"v23 latin1.mp3",
         tag(3, 0, cat({frame23("TIT2", latin1("Caf\xE9")), frame23("TPE1", latin1("B")), year("02001")})),
         {"B", "Caf\xC3\xA9", "", "", 2001, {}, {}, {}}},
        {"v24 utf8.mp3", tag(4, 0, cat({frame24("TIT2", cat({{3}, jp})), frame24("TCON", utf8("(13)Rock"))})),
         {"", "\xE6\xAA\xB8\xE6\xAA\xAC", "", "(13)Rock", {}, {}, {}, {}}},
        {"v24 no TDRC.mp3", tag(4, 0, cat({frame24("TDRC", latin1("2001")), frame24("TIT2", latin1("T"))})),
         {"", "T", "", "", {}, {}, {}, {}}},
        {"utf16 bom.mp3", tag(3, 0, frame23("TPE1", {1, 0xFF, 0xFE, 'A', 0, 0xB8, 0x6A, 0, 0})),
         {"A\xE6\xAA\xB8", "utf16 bom", "", "", {}, {}, {}, {}}},
        {"utf16 no bom.mp3", tag(3, 0, frame23("TPE1", {1, 'A', 0, 'B', 0})), {"AB", "utf16 no bom", "", "", {}, {}, {}, {}}},
        {"unsync.mp3", tag(3, 0x80, unsync(cat({frame23("TIT2", {0, 'a', 0xFF, 0xE0}), frame23("APIC", apic(picture(2)))}))),
         {"", "a\xC3\xBF\xC3\xA0", "", "", {}, {}, {}, 2}},
        {"ext23.mp3", tag(3, 0x40, cat({be(6, 4), {0, 0}, be(0, 4), frame23("TIT2", latin1("E3"))})), {"", "E3", "", "", {}, {}, {}, {}}},
        {"ext24.mp3", tag(4, 0x40, cat({sync_safe(6), {1, 0}, frame24("TIT2", latin1("E4"))})), {"", "E4", "", "", {}, {}, {}, {}}},
        // Year: leading zeros go; zeros only, blanks and other text give none.
        {"y zeros.mp3", tag(3, 0, year("0000")), {"", "y zeros", "", "", {}, {}, {}, {}}},
        {"y sign.mp3", tag(3, 0, year("-44")), {"", "y sign", "", "", -44, {}, {}, {}}},
        {"y blank.mp3", tag(3, 0, year(" 1999")), {"", "y blank", "", "", {}, {}, {}, {}}},
        {"y big.mp3", tag(3, 0, year("2147483648")), {"", "y big", "", "", {}, {}, {}, {}}},
        {"y date.mp3", tag(3, 0, year("1999-01")), {"", "y date", "", "", {}, {}, {}, {}}},
        // Track number: the part before "/", an optional "+", nothing trimmed.
        {"t plus.mp3", tag(3, 0, trck("+7")), {"", "t plus", "", "", {}, 7u, {}, {}}},
        {"t blank.mp3", tag(3, 0, trck(" 3/12")), {"", "t blank", "", "", {}, {}, {}, {}}},
        {"t minus.mp3", tag(3, 0, trck("-1")), {"", "t minus", "", "", {}, {}, {}, {}}},
        {"t big.mp3", tag(3, 0, trck("4294967296")), {"", "t big", "", "", {}, {}, {}, {}}},
        {"t max.mp3", tag(3, 0, trck("4294967295/0")), {"", "t max", "", "", {}, 4294967295u, {}, {}}},
        // Tempo: trimmed, 30 to 300 with both ends.
        {"b blanks.mp3", tag(3, 0, tbpm(" 128 ")), {"", "b blanks", "", "", {}, {}, 128.0f, {}}},
        {"b low.mp3", tag(3, 0, tbpm("29.9")), {"", "b low", "", "", {}, {}, {}, {}}},
        {"b high.mp3", tag(3, 0, tbpm("301")), {"", "b high", "", "", {}, {}, {}, {}}},
        {"b top.mp3", tag(3, 0, tbpm("300")), {"", "b top", "", "", {}, {}, 300.0f, {}}},
        {"b bottom.mp3", tag(3, 0, tbpm("30")), {"", "b bottom", "", "", {}, {}, 30.0f, {}}},
        {"b frac.mp3", tag(3, 0, tbpm("+99.5")), {"", "b frac", "", "", {}, {}, 99.5f, {}}},
        {"b word.mp3", tag(3, 0, tbpm("fast")), {"", "b word", "", "", {}, {}, {}, {}}},
        // Only the first frame of an id counts, even when it holds no text.
        {"first tit2.mp3", tag(3, 0, cat({frame23("TIT2", {9, 'x'}), frame23("TIT2", latin1("second"))})),
         {"", "first tit2", "", "", {}, {}, {}, {}}},
        {"two titles.mp3", tag(3, 0, cat({frame23("TIT2", latin1("one")), frame23("TIT2", latin1("two"))})),
         {"", "one", "", "", {}, {}, {}, {}}},
        // The first picture whatever its type.
        {"two pictures.mp3", tag(3, 0, cat({frame23("APIC", apic(picture(7), 0)), frame23("APIC", apic(picture(8), 3))})),
         {"", "two pictures", "", "", {}, {}, {}, 7}},
        {"past the tag.mp3", tag(3, 0, cat({frame23("TPE1", latin1("A")), bytes("TIT2"), be(999, 4), {0, 0}, latin1("T")})),
         {"A", "past the tag", "", "", {}, {}, {}, {}}},
        {"zero size.mp3", tag(3, 0, cat({frame23("TIT2", {}), frame23("TPE1", latin1("A"))})), {"A", "zero size", "", "", {}, {}, {}, {}}},
        {"larger than file.mp3", tag(3, 0, cat({frame23("TIT2", latin1("T")), frame23("TPE1", latin1("A"))}), 100000),
         {"A", "T", "", "", {}, {}, {}, {}}},
        {"no tag.mp3", {}, {"", "no tag", "", "", {}, {}, {}, {}}},
        {"UPPER.MP3", tag(3, 0, frame23("TIT2", latin1("U"))), {"", "U", "", "", {}, {}, {}, {}}},
        {"song.live.mp3", {}, {"", "song.live", "", "", {}, {}, {}, {}}},
        {".mp3", {}, {"", ".mp3", "", "", {}, {}, {}, {}}},
        // Other formats keep the file-name title even with a tag.
        {"tagged.wav", tag(3, 0, frame23("TIT2", latin1("W"))), {"", "tagged", "", "", {}, {}, {}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Audio bytes follow even where there is no tag, so no file here is empty, and the tag
        // that claims 100000 bytes leads the reader into data that is not a frame.
        const std::string path = write(c.name, cat({c.tag_bytes, kAudio}));
        const Track& t = added(path);
        EXPECT_EQ(t.artist, c.want.artist);
        EXPECT_EQ(t.title, c.want.title);
        EXPECT_EQ(t.album, c.want.album);
        EXPECT_EQ(t.genre, c.want.genre);
        EXPECT_EQ(t.year, c.want.year);
        EXPECT_EQ(t.track_number, c.want.track);
        EXPECT_EQ(t.source_bpm, c.want.bpm);
        // The tempo from the tag goes to source_bpm alone; bpm must stay empty after an add, even
        // for the cases with a valid TBPM.
        EXPECT_FALSE(t.bpm);
        EXPECT_FALSE(t.missing);
        ASSERT_EQ(t.cover_art.has_value(), c.want.cover.has_value());
        if (c.want.cover) {
            auto img = read_cover_art(t);
            ASSERT_TRUE(img) << img.error();
            ASSERT_GT(img->size(), 8u);
            EXPECT_EQ((*img)[8], *c.want.cover);
        }
    }
}

// Seven paths add three tracks to the one already there. Doubled slashes, "/./", a trailing slash
// and ".." all lead back to a.mp3 or b.flac, so only b.flac, the empty path and gone.ogg are new,
// in the order they were first given.
TEST_F(AddTracks, PathsAreMadeAbsoluteAndAddedOnceByIdentity) {
    const std::string a = write("a.mp3", {});
    const std::string b = write("b.flac", {});
    app_->library.push_back(make_track(a));
    const std::string music = (dir_ / "music").string();
    const auto cwd = fs::current_path();
    fs::current_path(dir_);
    add_tracks_to_library(app_->lists(), app_->analysis(), app_->layout_state(), app_->platform,
                          std::vector<std::string>{music + "//a.mp3", music + "/./a.mp3", "music/b.flac",
                                                   music + "/b.flac/", "music/../music/b.flac", "", "gone.ogg"});
    // The working directory belongs to the whole process, so it is put back before the first
    // ASSERT, which would leave the test on failure and let later tests run in the wrong folder.
    fs::current_path(cwd);
    ASSERT_EQ(app_->library.size(), 4u);
    EXPECT_EQ(app_->library[1].path, b);
    EXPECT_FALSE(app_->library[1].missing);
    // An empty path cannot be made absolute and is taken as it is.
    EXPECT_EQ(app_->library[2].path, "");
    EXPECT_TRUE(app_->library[2].missing);
    EXPECT_EQ(app_->library[2].title, "");
    EXPECT_EQ(app_->library[3].path, (dir_ / "gone.ogg").string());
    EXPECT_TRUE(app_->library[3].missing);
    EXPECT_EQ(app_->library[3].title, "gone");
}

TEST_F(AddTracks, FirstAddSetsTheCursorAndNeverTouchesTheQueueOrStatus) {
    const std::string status = app_->status_message;
    add_tracks_to_library(app_->lists(), app_->analysis(), app_->layout_state(), app_->platform,
                          std::vector<std::string>{write("x.mp3", {})});
    EXPECT_EQ(app_->library_cursor, 0u);
    EXPECT_TRUE(app_->queue.empty());
    EXPECT_EQ(app_->status_message, status);
    // With the cursor cleared, even an add of no paths puts it back on the first track, because
    // the library is not empty.
    app_->library_cursor = std::nullopt;
    add_tracks_to_library(app_->lists(), app_->analysis(), app_->layout_state(), app_->platform,
                          std::vector<std::string>{});
    EXPECT_EQ(app_->library_cursor, 0u);
}

TEST_F(AddTracks, FoldersFifosAndMissingFilesAreAddedMissingWithoutBeingOpened) {
    fs::create_directories(dir_ / "music/folder.mp3");
    const std::string fifo = (dir_ / "music/pipe.mp3").string();
    // Opening a FIFO for reading normally blocks until a writer comes, and there is none here, so
    // code that opened it to look for a tag would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = (dir_ / "music/folder.mp3").string();
    const std::string gone = (dir_ / "music/gone.mp3").string();
    add_tracks_to_library(app_->lists(), app_->analysis(), app_->layout_state(), app_->platform,
                          std::vector<std::string>{fifo, folder, gone});
    ASSERT_EQ(app_->library.size(), 3u);
    for (const Track& t : app_->library) {
        EXPECT_TRUE(t.missing) << t.path;
        EXPECT_FALSE(t.cover_art);
    }
    EXPECT_EQ(app_->library[0].title, "pipe");
}

TEST_F(AddTracks, PathsNoSaveCouldWriteNeverEnterTheLibrary) {
    // The byte 0xFF never occurs in UTF-8. The second path needs its explicit length of 11, or the
    // string would end before the NUL and become the harmless "/m/nul". The last path does not
    // exist either, yet it is added: being missing is no reason to refuse a track.
    add_tracks_to_library(app_->lists(), app_->analysis(), app_->layout_state(), app_->platform,
                          std::vector<std::string>{"/m/bad\xFF.mp3", std::string("/m/nul\0.mp3", 11), "/m/ok.mp3"});
    ASSERT_EQ(app_->library.size(), 1u);
    EXPECT_EQ(app_->library[0].path, "/m/ok.mp3");
}

TEST_F(AddTracks, AWaveformBatchCoversPresentTracksLackingWaveformOrDuration) {
    Track done = make_track(write("done.mp3", {}));
    done.waveform.assign(640, 0.5f);
    done.duration = TimeSpan{100, 0};
    Track no_duration = make_track(write("no duration.mp3", {}));
    no_duration.waveform.assign(640, 0.5f);
    app_->library.push_back(done);
    app_->library.push_back(no_duration);
    const std::string added = write("new.mp3", {});
    add_tracks_to_library(app_->lists(), app_->analysis(), app_->layout_state(), app_->platform,
                          {added, (dir_ / "music/gone.mp3").string()});
    ASSERT_TRUE(app_->analysis_rx);
    // The track without a duration and the new file make two; the finished track needs nothing and
    // the missing one cannot be analysed.
    EXPECT_EQ(app_->analysis_total, 2u);
    EXPECT_EQ(app_->analysis_done, 0u);
    EXPECT_FALSE(app_->beat_batch_running);
    // While it runs, the next tracks wait.
    const std::string later = write("later.mp3", {});
    add_tracks_to_library(app_->lists(), app_->analysis(), app_->layout_state(), app_->platform, {later});
    // A receiver in analysis_rx marks a batch as running, and its total is fixed at the start, so
    // the later file does not raise it.
    EXPECT_EQ(app_->analysis_total, 2u);
    // Once it has ended, the next add starts a batch that covers them too.
    app_->analysis_rx.reset();
    add_tracks_to_library(app_->lists(), app_->analysis(), app_->layout_state(), app_->platform,
                          {write("last.flac", {})});
    // Nothing was filled in meanwhile, so the track without a duration, new.mp3, later.mp3 and
    // last.flac all still count.
    EXPECT_EQ(app_->analysis_total, 4u);
}

TEST_F(AddTracks, OnlyMissingFilesStartNoBatch) {
    Track done = make_track(write("done.mp3", {}));
    done.waveform.assign(640, 0.5f);
    done.duration = TimeSpan{100, 0};
    app_->library.push_back(done);
    // The folder exists, because write() created it, but counts as missing just like the absent
    // file. Both enter the library, and with the third track complete there is nothing to analyse.
    add_tracks_to_library(app_->lists(), app_->analysis(), app_->layout_state(), app_->platform,
                          {(dir_ / "gone.mp3").string(), (dir_ / "music").string()});
    EXPECT_EQ(app_->library.size(), 3u);
    EXPECT_FALSE(app_->analysis_rx);
}

TEST_F(AddTracks, ManyFilesKeepTheGivenOrder) {
    // Enough files for the tags to be read on several threads; the order stays the given one.
    std::vector<std::string> paths;
    // Names run down from 299 to 0, so a list sorted by name or by the moment a thread finished
    // would not pass for the given order.
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(299 - i);
        paths.push_back(write("many/" + n + ".mp3", tag(3, 0, frame23("TIT2", latin1("T" + n)))));
        // Happens at i = 0, 50, 100, 150, 200 and 250, so 306 paths go in and 300 tracks come out.
        if (i % 50 == 0) paths.push_back(paths.front());  // repeats add nothing
    }
    add_tracks_to_library(app_->lists(), app_->analysis(), app_->layout_state(), app_->platform, paths);
    ASSERT_EQ(app_->library.size(), 300u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(app_->library[i].title, "T" + std::to_string(299 - i));
}

TEST_F(AddTracks, CoverPictureIsReadFromTheFileOnlyWhileItIsUnchanged) {
    const Bytes img = picture(9);
    const std::string path = write("c.mp3", cat({tag(3, 0, frame23("APIC", apic(img))), kAudio}));
    // Taken as a copy, because the library is cleared further down while the old track's cover
    // record is still needed before that.
    const Track t = added(path);
    ASSERT_TRUE(t.cover_art);
    // Only where the picture lies is kept, not its bytes.
    EXPECT_EQ(t.cover_art->picture.length, img.size());
    EXPECT_EQ(read_cover_art(t).value(), img);

    // Same size, another modification time: the picture may be another one now.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_FALSE(read_cover_art(t));
    // Rebuilt from the changed file, the track finds its picture again.
    app_->library.clear();
    // The library had to be emptied first: a path it already holds is skipped, and the old record
    // with the old modification time would remain.
    EXPECT_EQ(read_cover_art(added(path)).value(), img);
    // A file that is gone or grew is shown without its picture.
    const Track again = app_->library[0];
    // The stream closes at once, so the four extra bytes are in the file before the next read
    // compares it with the record.
    std::ofstream(path, std::ios::app) << "more";
    EXPECT_FALSE(read_cover_art(again));
    fs::remove(path);
    EXPECT_FALSE(read_cover_art(again));
    EXPECT_FALSE(read_cover_art(make_track(path)));
}

}  // namespace
}  // namespace qv::testing
