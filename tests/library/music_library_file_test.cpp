/*
 * Pins down how the library and the queue are stored: the exact JSON written, what the parser
 * accepts or refuses, when a save writes, and what happens to a file that cannot be read. The
 * tests build tracks with two helpers, turn them into text, and read them back from memory or from
 * a temporary folder. The save tests share one fixture whose lists, revision and save state carry
 * over from one save to the next, so the order of steps within a test matters. A snapshot of the
 * last saved lists decides whether a later save has anything to do.
 */
#include "library/music_library_file.h"
#include "platform/local_time.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;
using qv::testing::fresh_temp_dir;
using qv::testing::read_all;
using qv::testing::write_all;

// Gives each stored field a value that differs from its default, with text that needs escaping or
// takes several bytes, so a field that is dropped or swapped shows up in a round trip.
Track full_track() {
    Track t;
    t.path = "/music/夜/\"quoted\"\\x.mp3";
    t.artist = "アーティスト";
    t.title = "Title\twith tab";
    t.album = "Album";
    t.genre = "(13)Pop";
    t.year = 1999;
    t.track_number = 7;
    t.duration = TimeSpan{215, 500'000'000};
    t.bpm = 0.65f;
    // JSON has no NaN, so this must be written as `null` and comes back as no tempo at all.
    t.source_bpm = std::numeric_limits<float>::quiet_NaN();
    t.waveform = {0.5f};  // memory only
    // Like the waveform, this is not stored: the track that is read back has it false again.
    t.missing = true;
    return t;
}

// Leaves everything but the path at its default, which is also what a record with nothing but a
// `path` key must read as.
Track bare_track(std::string path) {
    Track t;
    t.path = std::move(path);
    return t;
}

// The stored fields only.
void expect_same_stored(const Track& a, const Track& b) {
    // `source_bpm` is left out on purpose: `full_track` holds NaN there, which returns as an empty
    // value and could not compare equal. Tests that care check it themselves.
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.artist, b.artist);
    EXPECT_EQ(a.title, b.title);
    EXPECT_EQ(a.album, b.album);
    EXPECT_EQ(a.genre, b.genre);
    EXPECT_EQ(a.year, b.year);
    EXPECT_EQ(a.track_number, b.track_number);
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.bpm, b.bpm);
}

TEST(MusicLibraryFile, WritesTheExactLayout) {
    std::vector<Track> library = {full_track(), bare_track("/m/b.flac")};
    std::vector<std::string> queue = {"/m/b.flac", "/m/b.flac", "/gone.mp3"};
    // Compared byte for byte, so indentation, key order and spacing are part of the format.
    // Non-ASCII text is written as it is, while quotes, backslashes and tabs are escaped. The
    // float 0.65f has to print as 0.65, not as the longer digits of its value as a double. The
    // queue keeps duplicates and paths that are in no track.
    EXPECT_EQ(saved_lists_to_json(library, queue).value(), R"({
  "tracks": [
    {
      "path": "/music/夜/\"quoted\"\\x.mp3",
      "artist": "アーティスト",
      "title": "Title\twith tab",
      "album": "Album",
      "genre": "(13)Pop",
      "year": 1999,
      "track_number": 7,
      "duration": {
        "secs": 215,
        "nanos": 500000000
      },
      "bpm": 0.65,
      "source_bpm": null
    },
    {
      "path": "/m/b.flac",
      "artist": "",
      "title": "",
      "album": "",
      "genre": "",
      "year": null,
      "track_number": null,
      "duration": null,
      "bpm": null,
      "source_bpm": null
    }
  ],
  "queue": [
    "/m/b.flac",
    "/m/b.flac",
    "/gone.mp3"
  ]
})");
    // An empty list stays on one line as `[]`, and there is no newline at the end of the file.
    EXPECT_EQ(saved_lists_to_json({}, {}).value(), "{\n  \"tracks\": [],\n  \"queue\": []\n}");

    auto back = parse_saved_lists(saved_lists_to_json(library, queue).value());
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->tracks.size(), 2u);
    expect_same_stored(back->tracks.to_vector()[0], library[0]);
    EXPECT_FALSE(back->tracks.to_vector()[0].source_bpm);  // NaN was written as null
    EXPECT_TRUE(back->tracks.to_vector()[0].waveform.empty());
    EXPECT_FALSE(back->tracks.to_vector()[0].missing);
    expect_same_stored(back->tracks.to_vector()[1], library[1]);
    EXPECT_EQ(back->queue, queue);

    // One path that is not UTF-8, in either list, makes the whole conversion fail; nothing is
    // replaced or left out to get a result.
    Track bad = bare_track("/m/\xFF.mp3");
    EXPECT_EQ(saved_lists_to_json(std::vector{bad}, {}).error(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(saved_lists_to_json({}, std::vector<std::string>{"/q/\xC3"}).error(),
              "path contains invalid UTF-8 characters");
}

TEST(MusicLibraryFile, ReadingRules) {
    // The lists and the tracks may each be written as a keyed record or as an array in field
    // order. Absent lists are empty, unknown keys are skipped, and a short array leaves the
    // remaining fields at their defaults. Repeated keys, an eleventh element and wrong types are
    // errors. Numbers must fit their field: 2147483648 is one more than a signed 32-bit year can
    // hold.
    struct Case {
        const char* name;
        std::string text;
        const char* error;  // nullptr: accepted
        std::size_t tracks = 0;
        std::size_t queue = 0;
    } cases[] = {
        {"queue first", R"({"queue": ["/a"], "tracks": [{"path": "/a"}]})", nullptr, 1, 1},
        {"as an array", R"([[{"path": "/a"}], ["/a", "/a"]])", nullptr, 1, 2},
        {"missing lists", R"({})", nullptr, 0, 0},
        {"only tracks in an array", R"([[]])", nullptr, 0, 0},
        {"unknown keys", R"({"version": 3, "tracks": [{"path": "/a", "rating": 5}], "queue": []})", nullptr, 1, 0},
        {"track as an array", R"({"tracks": [["/a", "art", "ti", "al", "ge", 2001, 3, [10, 5], 120, 121]]})",
         nullptr, 1, 0},
        {"short track array", R"({"tracks": [["/a", "art"]]})", nullptr, 1, 0},
        {"tracks twice", "{\"tracks\": [],\n  \"tracks\": []}",
         "duplicate field `tracks` in struct SavedLists at line 2 column 3"},
        {"key twice in a track", R"({"tracks": [{"path": "/a", "path": "/b"}]})",
         "duplicate field `path` in struct Track"},
        {"text after the brace", "{}\n}", "trailing characters at line 2 column 1"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "expected value"},
        {"year beyond 32 bits", R"({"tracks": [{"path": "/a", "year": 2147483648}]})",
         "invalid value: integer `2147483648`, expected i32 in struct Track"},
        {"negative track number", R"({"tracks": [{"path": "/a", "track_number": -1}]})", "expected u32"},
        {"eleven elements", R"({"tracks": [["/a","","","","",null,null,null,null,null,null]]})",
         "invalid length 11, expected struct Track with 10 elements"},
        {"path not a string", R"({"tracks": [{"path": 5}]})", "expected a string in struct Track"},
        {"track not a record", R"({"tracks": ["/a"]})", "expected struct Track"},
        {"duration without nanos", R"({"tracks": [{"path": "/a", "duration": {"secs": 1}}]})",
         "missing field `nanos`"},
        {"bpm as text", R"({"tracks": [{"path": "/a", "bpm": "120"}]})", "expected f32"},
        {"lists not a record", R"("tracks")", "expected struct SavedLists"},
        {"queue entry not a path", R"({"queue": [1]})", "expected a string"},
    };
    for (const auto& c : cases) {
        auto got = parse_saved_lists(c.text);
        if (c.error == nullptr) {
            ASSERT_TRUE(got) << c.name << ": " << got.error();
            EXPECT_EQ(got->tracks.size(), c.tracks) << c.name;
            EXPECT_EQ(got->queue.size(), c.queue) << c.name;
        } else {
            ASSERT_FALSE(got) << c.name;
            EXPECT_NE(got.error().find(c.error), std::string::npos) << c.name << ": " << got.error();
        }
    }

    // Ten elements, one for each stored field in the order they are written. The duration is an
    // array as well, so [10, 5] means 10 seconds and 5 nanoseconds.
    auto arr = parse_saved_lists(R"({"tracks": [["/a", "art", "ti", "al", "ge", 2001, 3, [10, 5], 120.5, 1e39]]})");
    ASSERT_TRUE(arr);
    const Track t = arr->tracks.to_vector()[0];
    EXPECT_EQ(t.title, "ti");
    EXPECT_EQ(t.year, 2001);
    EXPECT_EQ(t.track_number, 3u);
    EXPECT_EQ(t.duration, (TimeSpan{10, 5}));
    EXPECT_EQ(t.bpm, 120.5f);
    EXPECT_FALSE(t.source_bpm);  // too large for a float tempo

    // Tempos take any JSON number; one beyond even the double range is no tempo, not a fault.
    for (const char* huge : {"1e400", "-1e400", "1e39", "123456789e999"}) {
        auto got = parse_saved_lists(std::string(R"({"tracks": [{"path": "/a", "bpm": )") + huge +
                                     R"(, "source_bpm": )" + huge + R"(, "year": 1999}]})");
        ASSERT_TRUE(got) << huge << ": " << got.error();
        EXPECT_FALSE(got->tracks.to_vector()[0].bpm) << huge;
        EXPECT_FALSE(got->tracks.to_vector()[0].source_bpm) << huge;
        // The year follows the two huge numbers in the text, so this shows that the parser went on
        // correctly after them.
        EXPECT_EQ(got->tracks.to_vector()[0].year, 1999) << huge;
    }
    // Too small is treated differently from too large: 1e-400 rounds to 0 and stays a tempo of 0.0
    // instead of becoming empty.
    auto tiny = parse_saved_lists(R"({"tracks": [{"path": "/a", "bpm": 1e-400}]})");
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->tracks.to_vector()[0].bpm, 0.0f);

    auto only_path = parse_saved_lists(R"({"tracks": [{"path": "/a"}]})");
    ASSERT_TRUE(only_path);
    expect_same_stored(only_path->tracks.to_vector()[0], bare_track("/a"));
}

// The caller needs to tell a first start, where there is simply no file, from a file that exists
// but cannot be used. `not_found` is what separates them.
TEST(MusicLibraryFile, ReadReportsAMissingFileApart) {
    fs::path d = fresh_temp_dir("library");
    auto missing = read_saved_lists((d / "music-library.json").string());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().not_found);
    write_all(d / "music-library.json", "{\"tracks\": 5}");
    auto bad = read_saved_lists((d / "music-library.json").string());
    ASSERT_FALSE(bad);
    EXPECT_FALSE(bad.error().not_found);
    // In `{"tracks": 5}` the 5 is the twelfth character, so the message points at the value and
    // not at its key.
    EXPECT_NE(bad.error().text.find("line 1 column 12"), std::string::npos) << bad.error().text;
}

TEST(MusicLibraryFile, ALargeFileReadsBackWhole) {
    // Several times the reader's window, with texts that need escapes and multi-byte characters
    // wherever the window's ends fall.
    fs::path d = fresh_temp_dir("library");
    std::vector<Track> lib;
    // The run of x's grows from 0 to 36 and starts again, which keeps shifting where quotes and
    // three-byte characters fall in the file. Two tracks in three lose their duration, so record
    // lengths vary as well.
    for (int i = 0; i < 12'000; ++i) {
        Track t = full_track();
        t.path += std::to_string(i);
        t.title = std::string(static_cast<std::size_t>(i % 37), 'x') + "曲\"" + std::to_string(i);
        if (i % 3) t.duration.reset();
        lib.push_back(std::move(t));
    }
    const std::vector<std::string> queue = {lib[5].path, lib[11'999].path};
    const std::string path = (d / "music-library.json").string();
    write_all(path, saved_lists_to_json(lib, queue).value());
    // Guards the test itself: if the records became smaller, the file might no longer span several
    // windows and the test would prove little. The bound is 3 MiB.
    ASSERT_GT(fs::file_size(path), std::uintmax_t{3} << 20);
    auto back = read_saved_lists(path);
    ASSERT_TRUE(back) << back.error().text;
    const std::vector<Track> tracks = back->tracks.to_vector();
    ASSERT_EQ(tracks.size(), lib.size());
    for (std::size_t i = 0; i < lib.size(); ++i) expect_same_stored(tracks[i], lib[i]);
    EXPECT_EQ(back->queue, queue);
}

// A snapshot holds the paths of both lists, in order, and the revision number. Changes to other
// fields become visible through the revision alone, so code that wants such a change saved has to
// raise it.
TEST(SavedListsSnapshot, DetectsChangesOfPathsOrderAndRevision) {
    std::vector<Track> lib = {bare_track("/m/a.mp3"), bare_track("/m/b.mp3")};
    std::vector<std::string> queue = {"/m/b.mp3", "/m/b.mp3"};
    SavedListsSnapshot base = take_saved_lists_snapshot(lib, queue, 4);
    EXPECT_EQ(base.tracks.to_vector(), (std::vector<std::string>{"/m/a.mp3", "/m/b.mp3"}));
    EXPECT_EQ(base.queue.to_vector(), queue);
    EXPECT_EQ(base.revision, 4u);

    // Paths are compared by their components, not as text: `/m//a.mp3` equals `/m/a.mp3`, and
    // `/m/./b.mp3` and `/m/b.mp3/` both equal `/m/b.mp3`. Order and length count in both lists.
    struct Case {
        const char* name;
        std::vector<Track> lib;
        std::vector<std::string> queue;
        std::uint64_t revision;
        bool equal;
    } cases[] = {
        {"same", lib, queue, 4, true},
        {"same components", {bare_track("/m//a.mp3"), bare_track("/m/./b.mp3")}, {"/m/b.mp3", "/m/b.mp3/"}, 4, true},
        {"sorted", {lib[1], lib[0]}, queue, 4, false},
        {"revision raised", lib, queue, 5, false},
        {"track added", {lib[0], lib[1], bare_track("/m/c.mp3")}, queue, 4, false},
        {"queue shorter", lib, {"/m/b.mp3"}, 4, false},
        {"queue entry changed", lib, {"/m/b.mp3", "/m/a.mp3"}, 4, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saved_lists_snapshot_eq(base, take_saved_lists_snapshot(c.lib, c.queue, c.revision)), c.equal)
            << c.name;
    }
    // Fields other than the path do not count.
    lib[0].waveform.assign(640, 0.5f);
    lib[0].duration = TimeSpan{100, 0};
    EXPECT_TRUE(saved_lists_snapshot_eq(base, take_saved_lists_snapshot(lib, queue, 4)));
}

// Holds what a running program would keep between saves. Tests change `lib`, `queue` or `revision`
// and call `save`; the outcome depends on what `state` remembers from the save before.
class LibrarySave : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fresh_temp_dir("library");
        path = (dir / "music-library.json").string();
    }
    // An empty return means no failure, whether a file was written or there was nothing to do, so
    // tests look at the disk to tell the two apart. Otherwise it holds the message. `force` is the
    // save on exit.
    std::optional<std::string> save(bool force) { return save_music_library(path, lib, queue, revision, state, force); }
    // Marks the current lists as already saved without writing a file, as after a successful
    // restore.
    void record_current() { state.last_saved_lists = take_saved_lists_snapshot(lib, queue, revision); }

    fs::path dir;
    std::string path;
    std::vector<Track> lib;
    std::vector<std::string> queue;
    std::uint64_t revision = 0;
    LibrarySaveState state;
};

TEST_F(LibrarySave, FirstStartWithEmptyListsWritesNothing) {
    record_current();  // what the restore records when there is no file
    EXPECT_EQ(save(false), std::nullopt);
    // Even the forced save leaves the disk alone here: the lists are empty and equal to the
    // snapshot, so no file appears for a user who never added a song.
    EXPECT_EQ(save(true), std::nullopt);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST_F(LibrarySave, WritesWhenTheSnapshotChangesOrOnExit) {
    lib = {bare_track("/m/a.mp3"), bare_track("/m/b.mp3")};
    queue = {"/m/a.mp3"};
    record_current();
    EXPECT_EQ(save(false), std::nullopt);
    EXPECT_FALSE(fs::exists(path));  // unchanged: nothing written

    // The steps run in order and build on each other. A forced save writes unchanged lists if they
    // hold something, as in the first step. Clearing both lists is a change and is written; the
    // forced save after it finds them empty and unchanged and writes nothing.
    struct Step {
        const char* name;
        std::function<void()> change;
        bool force;
        bool writes;
    } steps[] = {
        {"exit with tracks", [] {}, true, true},
        {"nothing changed", [] {}, false, false},
        {"sorted", [&] { std::swap(lib[0], lib[1]); }, false, true},
        {"waveform only", [&] { lib[0].waveform.assign(640, 0.1f); }, false, false},
        {"duration only", [&] { lib[0].duration = TimeSpan{3, 0}; }, false, false},
        {"beat result", [&] { ++revision; }, false, true},
        {"queue appended", [&] { queue.push_back("/m/b.mp3"); }, false, true},
        {"lists cleared", [&] { lib.clear(); queue.clear(); }, true, true},
        {"exit with empty lists", [] {}, true, false},
    };
    for (const auto& s : steps) {
        s.change();
        // Removing the file first makes its existence afterwards proof that this very step wrote
        // it.
        fs::remove(path);
        EXPECT_EQ(save(s.force), std::nullopt) << s.name;
        EXPECT_EQ(fs::exists(path), s.writes) << s.name;
        if (s.writes) {
            EXPECT_EQ(read_all(path), saved_lists_to_json(lib, queue).value()) << s.name;
            ASSERT_TRUE(state.last_saved_lists);
            // A successful write must move the snapshot along; otherwise the next unforced step
            // would write again.
            EXPECT_TRUE(saved_lists_snapshot_eq(*state.last_saved_lists, take_saved_lists_snapshot(lib, queue, revision)));
        }
        EXPECT_FALSE(fs::exists(path + ".tmp")) << s.name;
    }

    state.last_saved_lists.reset();  // no snapshot recorded: always write
    EXPECT_EQ(save(false), std::nullopt);
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(LibrarySave, FailedSavesKeepTheOldFileAndRetry) {
    lib = {bare_track("/m/a.mp3")};
    write_all(path, "old library");
    // The snapshot is taken before the revision is raised, so the saves below have a change to
    // write.
    record_current();
    SavedListsSnapshot before = *state.last_saved_lists;
    ++revision;

    // Opening the temporary file now fails with "Is a directory", before the real file has been
    // touched.
    fs::create_directory(path + ".tmp");  // a folder where the temporary file goes
    // Two rounds, because a failed save that recorded its snapshot would find nothing changed the
    // second time and report success without having written.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto msg = save(false);
        ASSERT_TRUE(msg);
        // `rfind` with start 0 can match at the beginning only, so this checks the prefix of the
        // message.
        EXPECT_EQ(msg->rfind("曲一覧／QUEUEを保存できません：", 0), 0u) << *msg;
        EXPECT_NE(msg->find("Is a directory"), std::string::npos) << *msg;
        EXPECT_TRUE(saved_lists_snapshot_eq(*state.last_saved_lists, before));
        EXPECT_EQ(read_all(path), "old library");
    }
    fs::remove(path + ".tmp");
    EXPECT_EQ(save(false), std::nullopt);  // the fault is gone: the next check writes

    // A folder where the file goes: the rename fails and no temporary file is left beside it.
    std::string blocked = (dir / "sub" / "music-library.json").string();
    // The `inner` folder is there to show afterwards that the blocked target was neither replaced
    // nor emptied.
    fs::create_directories(fs::path(blocked) / "inner");
    // The save above recorded the current revision. Without a new one this call would see no
    // change, return no message and never reach the rename.
    ++revision;
    ASSERT_TRUE(save_music_library(blocked, lib, queue, revision, state, false));
    EXPECT_FALSE(fs::exists(blocked + ".tmp"));
    EXPECT_TRUE(fs::exists(fs::path(blocked) / "inner"));

    lib.push_back(bare_track("/m/\xFF.mp3"));
    EXPECT_EQ(save(false), "曲一覧／QUEUEを保存できません：path contains invalid UTF-8 characters");
}

// Follows an unreadable library through its first real save: it stays in place while there is
// nothing to write, then moves to `.bak` just before the new file takes its name. Without that
// step the save would replace data that might still be recovered by hand.
TEST_F(LibrarySave, UnreadableFileIsKeptBeforeTheFirstSave) {
    write_all(path, "{\"tracks\": [], \"tracks\": []}  the operator's library");
    ASSERT_FALSE(read_saved_lists(path));
    state.keep_unreadable_file = true;  // what the restore sets after a failed read
    record_current();
    EXPECT_EQ(save(true), std::nullopt);  // both lists empty and unchanged: still untouched
    EXPECT_FALSE(fs::exists(unreadable_library_backup_path(path)));

    lib = {bare_track("/m/new.mp3")};
    EXPECT_EQ(save(false), std::nullopt);
    EXPECT_EQ(read_all(path + ".bak"), "{\"tracks\": [], \"tracks\": []}  the operator's library");
    EXPECT_EQ(read_all(path), saved_lists_to_json(lib, queue).value());
    // The flag has to be cleared once the copy is kept, or the next save would move the good new
    // file aside as well.
    EXPECT_FALSE(state.keep_unreadable_file);

    // Later saves leave the kept copy alone.
    lib.push_back(bare_track("/m/second.mp3"));
    EXPECT_EQ(save(false), std::nullopt);
    EXPECT_EQ(read_all(path + ".bak"), "{\"tracks\": [], \"tracks\": []}  the operator's library");

    // A backup name taken by an earlier one: a dated name, and the earlier backup stays as it was.
    LibrarySaveState again{std::nullopt, true};
    const std::string other = (dir / "other.json").string();
    write_all(other, "broken");
    write_all(other + ".bak", "an earlier backup");
    EXPECT_EQ(save_music_library(other, lib, queue, revision, again, false), std::nullopt);
    EXPECT_FALSE(again.keep_unreadable_file);
    EXPECT_EQ(read_all(other + ".bak"), "an earlier backup");
    EXPECT_EQ(read_all(other), saved_lists_to_json(lib, queue).value());
    std::vector<std::string> dated;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // `other.json.bak` matches the prefix and the suffix too, so it is excluded by name and
        // only dated backups remain.
        if (name.starts_with("other.json.") && name.ends_with(".bak") && name != "other.json.bak") dated.push_back(name);
    }
    ASSERT_EQ(dated.size(), 1u);
    // The time of the save is not known here, so the length is compared: the date and time take 15
    // characters, as in the sample name.
    EXPECT_EQ(dated[0].size(), std::string("other.json.20250131-235959.bak").size()) << dated[0];
    EXPECT_EQ(read_all(dir / dated[0]), "broken");
}

// The dated name taken as well (a backup kept earlier in the same second): a count follows the
// date, and nothing kept before is touched.
TEST_F(LibrarySave, ACountFollowsATakenDatedName) {
    write_all(path, "broken");
    write_all(path + ".bak", "an earlier backup");
    // Each dated name the call may choose, its clock reading a second before to a few after now.
    std::vector<std::string> taken;
    // Seven names are taken in advance, from one second back to five ahead, so the call finds its
    // dated name in use even if the second changes while the loop runs.
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now - 1; t <= now + 5; ++t) {
        const std::tm local = platform::local_time(t).value();
        char stamp[32] = "";
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        taken.push_back(path + "." + stamp + ".bak");
        write_all(taken.back(), "an earlier dated backup");
    }
    // Called directly, without a save, so the unreadable file is moved away and no new library
    // takes its place.
    ASSERT_TRUE(keep_unreadable_library(path));
    std::vector<std::string> counted;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().string().ends_with("-2.bak")) counted.push_back(e.path().string());
    ASSERT_EQ(counted.size(), 1u);
    // The counted name is longer than a dated one by the two characters of `-2`, which stand
    // between the date and `.bak`.
    EXPECT_EQ(counted[0].size(), taken[0].size() + 2) << counted[0];
    EXPECT_EQ(read_all(counted[0]), "broken");
    EXPECT_EQ(read_all(path + ".bak"), "an earlier backup");
    for (const auto& name : taken) EXPECT_EQ(read_all(name), "an earlier dated backup") << name;
}

// Whatever sits at the library's name and cannot be read is kept aside without being read, and
// the saves go on: no permission, a FIFO, a device, a folder, a file beyond the reader's limit.
TEST_F(LibrarySave, WhatCannotBeReadNeverStopsTheSaves) {
    // `make` puts the obstacle at the library's path, and `kept` recognises it at the backup path.
    // The checks look at type, link target or size and never open it, since opening the FIFO could
    // block. The link must itself have been moved, not a copy of what it leads to.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        std::function<bool(const std::string&)> kept;
    } cases[] = {
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         [](const std::string& p) { return fs::is_fifo(fs::symlink_status(p)); }},
        {"link to a device", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
         [](const std::string& p) { return fs::is_symlink(fs::symlink_status(p)) && fs::read_symlink(p) == "/dev/zero"; }},
        {"folder", [](const std::string& p) { fs::create_directories(fs::path(p) / "inner"); },
         [](const std::string& p) { return fs::is_directory(fs::path(p) / "inner"); }},
        {"beyond the size limit",
         [](const std::string& p) {
             write_all(p, "");
             // One byte more than 1 GiB, which the reader must refuse. Its size is compared again
             // after the move.
             fs::resize_file(p, (std::uintmax_t{1} << 30) + 1);  // sparse: no disk taken
         },
         [](const std::string& p) { return fs::file_size(p) == (std::uintmax_t{1} << 30) + 1; }},
    };
    lib = {bare_track("/m/a.mp3")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The round before leaves a new library and a backup behind. Both must go, or `make` would
        // find its name taken and the old file would get a dated name instead of `.bak`.
        // `remove_all` is needed because the folder case is not empty.
        fs::remove_all(path);
        fs::remove_all(path + ".bak");
        c.make(path);
        auto read = read_saved_lists(path);
        ASSERT_FALSE(read);
        EXPECT_FALSE(read.error().not_found);
        // Starts each round as after a failed restore. The empty snapshot makes the unforced save
        // write although `lib` is the same in every round.
        state = LibrarySaveState{std::nullopt, true};
        EXPECT_EQ(save(false), std::nullopt);
        EXPECT_EQ(read_all(path), saved_lists_to_json(lib, queue).value());
        EXPECT_TRUE(c.kept(path + ".bak"));
    }
}

// A file that cannot be read for its permissions, in a folder that can be written. Root reads
// anything, so the check runs in a child that gives up root first.
TEST(MusicLibraryFile, AFileWithoutReadPermissionIsKeptAndTheSavesGoOn) {
    // Under /tmp, so that the unprivileged child can reach it whatever the build folder's parents allow.
    std::string templ = "/tmp/qv-library-perm-XXXXXX";
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const fs::path base = templ;
    // The child has to rename the old file and create new ones in this folder, which depends on
    // the folder's permissions and not on those of the file.
    fs::permissions(base, fs::perms::all);
    const std::string path = (base / "music-library.json").string();
    write_all(path, "{\"tracks\": [{\"path\": \"/m/only.mp3\"}]}");
    fs::permissions(path, fs::perms::none);
    const std::vector<Track> lib = {bare_track("/m/new.mp3")};
    // Each exit code names the step that failed: 2 root could not be given up, 3 the read did not
    // fail with a permission error, 4 the save returned a message, 5 the new library did not read
    // back with its one track. The group goes before the user, since root is needed to change it.
    const auto child = [&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
        auto read = read_saved_lists(path);
        if (read || read.error().not_found || !read.error().text.starts_with("Permission denied")) std::_Exit(3);
        LibrarySaveState state{std::nullopt, true};
        if (save_music_library(path, lib, {}, 0, state, false)) std::_Exit(4);
        auto back = read_saved_lists(path);
        std::_Exit(back && back->tracks.size() == 1 ? 0 : 5);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    // A rename keeps the permissions, so the backup is still unreadable and a parent that is not
    // root needs this before it can check the content. The child's changes on disk remain after it
    // exits.
    fs::permissions(path + ".bak", fs::perms::owner_read);
    EXPECT_EQ(read_all(path + ".bak"), "{\"tracks\": [{\"path\": \"/m/only.mp3\"}]}");
    fs::remove_all(base);
}

TEST(MusicLibraryFile, HostileFilesAreRejectedCleanly) {
    fs::path d = fresh_temp_dir("library");
    std::string path = (d / "music-library.json").string();
    std::string valid = saved_lists_to_json(std::vector{full_track(), bare_track("/b")}, std::vector<std::string>{"/b"}).value();
    // Either outcome is accepted for each input; the point is that the reader returns at all, and
    // that a refusal comes with a text to show.
    for (const std::string& bytes : qv::testing::hostile_inputs(valid)) {
        write_all(path, bytes);
        auto r = read_saved_lists(path);
        if (!r) {
            EXPECT_FALSE(r.error().text.empty());
        }
    }
}

TEST(MusicLibraryFile, FileShortenedDuringTheReadIsNoCrash) {
    // Another process cutting the file short while it is read must give a value or an error.
    fs::path d = fresh_temp_dir("library");
    std::string path = (d / "music-library.json").string();
    std::vector<Track> lib;
    for (int i = 0; i < 20000; ++i) lib.push_back(bare_track("/music/track " + std::to_string(i) + ".mp3"));
    const std::string full = saved_lists_to_json(lib, std::vector<std::string>{}).value();
    // The file has to be far longer than the 4096 bytes it is cut to, so that a cut can fall in
    // the part still being read.
    write_all(path, full);

    std::atomic<bool> stop{false};
    // Growing the file again fills the part past 4096 with zero bytes, not the old text. After the
    // first cut the reader may therefore meet a short file, a full-sized one with zeros, or a
    // change between the two in the middle of a read.
    std::thread cutter([&] {
        while (!stop.load()) {
            ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(full.size())), 0);
        }
    });
    for (int i = 0; i < 300; ++i) {
        auto r = read_saved_lists(path);
        if (!r) {
            EXPECT_FALSE(r.error().text.empty());
        }
    }
    // Must be set before the join, because the cutter loops until it sees it.
    stop = true;
    cutter.join();
}

TEST(FileLocation, MusicLibraryPathIsNextToTheExecutable) {
    // The link `/proc/self/exe` gives the real path of the running test, so the expected folder
    // does not depend on the working directory or on how the test was started.
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(music_library_path(), exe.substr(0, exe.rfind('/')) + "/music-library.json");
}

}  // namespace
}  // namespace qv

namespace qv {
namespace {

TEST(MusicLibraryFile, APathWithANulCharacterIsAReadingError) {
    // A C string ends at its first NUL, so such a path would name a different file once handed to
    // the system. The check comes after the whole string has been read: column 38 is the `}` just
    // past the closing quote, and in the queue case below column 29 is the `]`.
    EXPECT_EQ(parse_saved_lists(R"({"tracks": [{"path": "/m/a\u0000.mp3"}]})").error(),
              "invalid value: a path with a NUL character, expected a path in struct Track at line 1 column 38");
    EXPECT_EQ(parse_saved_lists(R"({"queue": ["/m/a\u0000b.mp3"]})").error(),
              "invalid value: a path with a NUL character, expected a path in struct SavedLists at line 1 column 29");
    // Other control characters are text like any other.
    EXPECT_EQ(parse_saved_lists(R"({"queue": ["/m/a\u0001b.mp3"]})").value().queue[0], "/m/a\x01" "b.mp3");
}

}  // namespace
}  // namespace qv
