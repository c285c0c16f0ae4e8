/*
 * Starts the app over saved list files of many shapes and checks what comes back into the library
 * and the QUEUE, what the status line says and when the file is written again. A test puts its
 * text in place with store(), calls create_app() to start anew over it, then moves the clock with
 * advance() and runs frame() so that a save can happen. Unreadable files and unchanged lists must
 * leave the stored bytes alone, while a change must be on disk after one second and a frame.
 */
#include "app/lists/library_restore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/shell/frame_update.h"
#include "app/support/app_fixture.h"
#include "support/id3_bytes.h"
#include "support/temp_dir.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qv::testing::id3;
using Lines = std::vector<std::string>;

// dir_ stays the same across create_app(), so what a test writes there beforehand is what the new
// app finds at its start.
class LibraryRestore : public AppFixture {
protected:
    void SetUp() override {
        // Raised before the base SetUp runs, so that whatever the base sets up already sees it.
        hold_analysis_ = true;
        AppFixture::SetUp();
    }
    fs::path file() const { return dir_ / "music-library.json"; }
    void store(const std::string& text) { write_all(file(), text); }
    std::string music(const std::string& name) const { return (dir_ / "music" / name).string(); }
    std::string tagged(const std::string& name, const std::string& title, const std::string& artist) {
        fs::create_directories(dir_ / "music");
        // The tag has a title and an artist frame but no tempo frame, which is why a track read
        // back from such a file is expected to have no source tempo.
        const Bytes b = cat({tag(3, 0, cat({frame23("TIT2", latin1(title)), frame23("TPE1", latin1(artist))})),
                             Bytes{0xFF, 0xFB, 0x90, 0x64}});
        write_all(music(name), std::string(b.begin(), b.end()));
        return music(name);
    }
    // Keeps the library's order, so comparing with a list checks the positions as well as the
    // members.
    Lines library_paths() const {
        Lines out;
        for (const Track& t : app_->library) out.push_back(t.path);
        return out;
    }
};

TEST_F(LibraryRestore, FirstStartWithoutAFile) {
    EXPECT_TRUE(app_->library.empty());
    EXPECT_EQ(app_->status_message, "曲一覧へ音楽を取り込み、かける曲だけQUEUEへ追加してください。");
    // The record of the last saved lists is set even when no file was read. The lists still equal
    // it, so neither the later frame nor the save at exit creates a file.
    ASSERT_TRUE(app_->library_save.last_saved_lists);
    advance(2s);
    frame();
    save_on_exit(*app_);
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(LibraryRestore, UnreadableFilesAreReportedKeptAndBackedUpBeforeTheFirstChange) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"tracks twice", R"({"tracks": [], "tracks": []})", "duplicate field `tracks` in struct SavedLists at line 1 column 16"},
        {"text after the end", R"({"tracks": [], "queue": []} x)", "trailing characters at line 1 column 29"},
        {"year beyond 32 bits", R"({"tracks": [{"path": "/m/a.mp3", "year": 2147483648}]})",
         "invalid value: integer `2147483648`, expected i32 in struct Track at line 1 column 42"},
        {"a path with NUL", R"({"tracks": [{"path": "/m/a\u0000.mp3"}]})", ""},
        {"a QUEUE path with NUL", R"({"queue": ["/m/a\u0000b.mp3"]})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before this one ended by making a backup. It has to go, or the check below that
        // no backup exists yet would fail.
        fs::remove(unreadable_library_backup_path(file().string()));
        store(c.text);
        create_app();
        EXPECT_TRUE(app_->library.empty());
        EXPECT_TRUE(app_->queue.empty());
        const std::string prefix = "曲一覧の保存ファイルを読めません：";
        const std::string suffix = "。元の保存ファイルは保持します。";
        ASSERT_TRUE(app_->status_message.starts_with(prefix) && app_->status_message.ends_with(suffix))
            << app_->status_message;
        if (!c.error.empty()) {
            EXPECT_EQ(app_->status_message, prefix + c.error + suffix);
        }
        // Neither time passing nor a regular exit may write while the lists are as they were at
        // the start, or the user's unreadable file would be replaced by an empty list.
        advance(2s);
        frame();
        save_on_exit(*app_);
        EXPECT_EQ(read_all(file()), c.text);
        EXPECT_FALSE(fs::exists(unreadable_library_backup_path(file().string())));
        // The first change replaces the file, which is copied aside first.
        app_->library.push_back(make_track("/music/new.mp3"));
        advance(1s);
        frame();
        EXPECT_EQ(read_all(unreadable_library_backup_path(file().string())), c.text);
        EXPECT_NE(read_all(file()).find("/music/new.mp3"), std::string::npos);
    }
}

// Each file read at start may be something that is no file: the start neither waits on it nor
// touches a device, the settings fall back to their defaults, and the library's name is taken
// back by the first save, with what was there kept aside.
TEST_F(LibraryRestore, FifosAndDevicesAtTheFileNamesNeitherHangTheStartNorStopTheSaves) {
    // Opening a FIFO to read normally waits for a writer, and /dev/zero has no end, so a start
    // that simply read these names would not return. /dev/null reads as empty and has to be
    // reported like the others.
    struct Case {
        const char* name;
        void (*make)(const fs::path&);
    } cases[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
        {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
        {"link to the null device", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both mkfifo and create_symlink fail on a name that is taken, so the leftovers of the
        // case before go first. Removing a link takes the link itself, not the device it points
        // to.
        for (const char* name : {"music-library.json", "music-library.json.bak", "layout-settings.json",
                                 "stream-settings.json"})
            fs::remove(dir_ / name);
        for (const char* name : {"music-library.json", "layout-settings.json", "stream-settings.json"})
            c.make(dir_ / name);
        create_app();
        EXPECT_EQ(app_->status_message, "曲一覧の保存ファイルを読めません：not a regular file。元の保存ファイルは保持します。");
        EXPECT_EQ(app_->layout.window_size[0], 960.0f);
        EXPECT_EQ(app_->layout.layout_generation, 0u);
        EXPECT_EQ(app_->stream_settings.station_name, "Quorvane");
        app_->library.push_back(make_track("/music/new.mp3"));
        advance(1s);
        frame();
        EXPECT_NE(read_all(file()).find("/music/new.mp3"), std::string::npos);
        // symlink_status looks at the name itself. Following the link would examine the device and
        // say nothing about whether the link was kept.
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ / "music-library.json.bak")));
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(dir_ / "music-library.json.bak")));
    }
}

TEST_F(LibraryRestore, TracksComeBackFromTheirFilesWithStoredDurationAndTempo) {
    const std::string present = tagged("present.mp3", "Tag Title", "Tag Artist");
    const std::string gone = music("gone.mp3");
    const std::string bare = music("bare.flac");
    // The three records differ in form: an object with an unknown field, an array whose values go
    // by position from the path to the source tempo, and an object with nothing but a path. The
    // QUEUE names one file twice and also one that no record mentions.
    store(R"({"queue": [")" + gone + R"(", "/elsewhere/q.mp3", ")" + gone + R"("], "tracks": [
      {"path": ")" + present + R"(", "artist": "Old", "title": "Old", "duration": {"secs": 215, "nanos": 5},
       "bpm": 128.5, "source_bpm": 99, "unknown": [1, 2]},
      [")" + gone + R"(", "Gone Artist", "Gone Title", "Alb", "Gen", 1999, 7, {"secs": 60, "nanos": 0}, 120, 121],
      {"path": ")" + bare + R"("}]})");
    create_app();
    // The fourth track comes from the QUEUE: a queued path without a record is appended to the
    // library, so three records give four tracks.
    EXPECT_EQ(library_paths(), (Lines{present, gone, bare, "/elsewhere/q.mp3"}));
    const Track& p = app_->library[0];
    EXPECT_EQ(p.title, "Tag Title");  // from the tag again, not from the file
    EXPECT_EQ(p.artist, "Tag Artist");
    EXPECT_EQ(p.duration, (TimeSpan{215, 5}));
    EXPECT_EQ(p.bpm, 128.5f);
    EXPECT_EQ(p.source_bpm, std::nullopt);  // the tag has no TBPM
    EXPECT_FALSE(p.missing);
    const Track& g = app_->library[1];
    EXPECT_TRUE(g.missing);
    EXPECT_EQ(g.artist, "Gone Artist");
    EXPECT_EQ(g.title, "Gone Title");
    EXPECT_EQ(g.album, "Alb");
    EXPECT_EQ(g.genre, "Gen");
    EXPECT_EQ(g.year, 1999);
    EXPECT_EQ(g.track_number, 7u);
    EXPECT_EQ(g.duration, (TimeSpan{60, 0}));
    EXPECT_EQ(g.bpm, 120.0f);
    EXPECT_EQ(g.source_bpm, 121.0f);
    const Track& b = app_->library[2];  // only a path, and its file is gone
    EXPECT_TRUE(b.missing);
    EXPECT_EQ(b.title, "");
    EXPECT_EQ(b.duration, std::nullopt);
    EXPECT_TRUE(app_->library[3].missing);
    // Repeats in the QUEUE are kept, unlike repeats among the tracks, and their order is the
    // stored one.
    EXPECT_EQ(app_->queue, (Lines{gone, "/elsewhere/q.mp3", gone}));
    EXPECT_EQ(app_->queue_selection, 0u);
    EXPECT_EQ(app_->queue_position, std::nullopt);
    EXPECT_EQ(app_->library_cursor, 0u);
    EXPECT_EQ(app_->status_message, "曲一覧 4曲 / QUEUE 3曲を復元しました（停止中）");
    // The one present file goes to a waveform batch.
    ASSERT_TRUE(app_->analysis_rx);
    EXPECT_EQ(app_->analysis_total, 1u);
}

TEST_F(LibraryRestore, APathStoredMoreThanOnceTakesItsLastRecord) {
    const std::string present = tagged("present.mp3", "Tag Title", "Tag Artist");
    const std::string gone = music("gone.mp3");
    // Seven records become three tracks. Each path keeps the place of its first record, and the
    // three empty objects share the empty path, so they count once.
    store(R"({"tracks": [
      {"path": ")" + gone + R"(", "title": "First", "bpm": 120},
      {"path": ")" + present + R"(", "duration": {"secs": 1, "nanos": 0}, "bpm": 99},
      {"path": ")" + gone + R"(", "title": "Second"},
      {"path": ")" + present + R"(", "duration": {"secs": 2, "nanos": 0}},
      {}, {}, {}]})");
    create_app();
    EXPECT_EQ(library_paths(), (Lines{gone, present, ""}));
    EXPECT_EQ(app_->library[0].title, "Second");
    // For a missing file the last record replaces the earlier one whole, so the 120 of the first
    // record is gone. The file that is present behaves differently, as the tempo below shows.
    EXPECT_EQ(app_->library[0].bpm, std::nullopt);
    EXPECT_EQ(app_->library[1].duration, (TimeSpan{2, 0}));
    EXPECT_EQ(app_->library[1].bpm, 99.0f);  // a later null tempo leaves the learned one
    EXPECT_EQ(app_->status_message, "曲一覧 3曲 / QUEUE 0曲を復元しました（停止中）");
}

TEST_F(LibraryRestore, NothingIsWrittenUntilTheListsChange) {
    const std::string a = tagged("a.mp3", "A", "X");
    const std::string text = R"({"tracks": [{"path": ")" + a + R"("}], "queue": []})";
    store(text);
    create_app();
    advance(2s);
    frame();
    EXPECT_EQ(read_all(file()), text);
    // A single added QUEUE entry is enough to count as a change; the library itself stays as it
    // was loaded.
    app_->queue.push_back(a);
    advance(1s);
    frame();
    EXPECT_NE(read_all(file()), text);
}

TEST_F(LibraryRestore, RelativePathsAreResolvedAgainstTheCurrentFolder) {
    const std::string a = tagged("a.mp3", "A", "X");
    store(R"({"tracks": [{"path": "music/./a.mp3"}], "queue": ["music//a.mp3", "music/../music/a.mp3"]})");
    // The current folder belongs to the whole process, so it is switched just around the start and
    // put back before the checks. All three spellings must come out as the one absolute path.
    const auto cwd = fs::current_path();
    fs::current_path(dir_);
    create_app();
    fs::current_path(cwd);
    EXPECT_EQ(library_paths(), Lines{a});
    EXPECT_EQ(app_->queue, (Lines{a, a}));
    EXPECT_EQ(app_->library[0].title, "A");
}

TEST_F(LibraryRestore, AFifoNamedLikeATrackNeitherHangsTheStartNorLosesItsRecord) {
    fs::create_directories(dir_ / "music");
    const std::string fifo = music("pipe.mp3");
    // Nothing ever writes to this pipe, so opening it in the ordinary way to read its tag would
    // block the start. It is treated as a missing file, and the stored title is what remains.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    store(R"({"tracks": [{"path": ")" + fifo + R"(", "title": "Kept"}]})");
    create_app();
    ASSERT_EQ(app_->library.size(), 1u);
    EXPECT_TRUE(app_->library[0].missing);
    EXPECT_EQ(app_->library[0].title, "Kept");
}

}  // namespace
}  // namespace qv::testing
