/*
 * Checks how chosen paths turn into a list of songs and a list of error lines, using real files,
 * links, FIFOs and playlists made in a temporary folder. The fixture's helpers create files and
 * build their absolute paths; `walk` then feeds the chosen paths one after another into a single
 * ImportResult, so both lists can be compared for content and order. Two tests go through
 * `spawn_import_worker` instead and take the result from its channel with a time limit. The name
 * rules need no files, and the folder that cannot be listed is walked in a child process.
 */
#include "library/import_worker.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;
using qv::testing::fresh_temp_dir;
using qv::testing::write_all;

class ImportWorker : public ::testing::Test {
protected:
    void SetUp() override { dir_ = fresh_temp_dir("import"); }

    // Creates the parent folders too, so a test can name a deep file in one call. The default
    // content is empty: these tests judge a song by its name and file type, so an empty `.mp3` is
    // still expected in `found`.
    std::string touch(const std::string& rel, std::string_view bytes = "") {
        const fs::path p = dir_ / rel;
        fs::create_directories(p.parent_path());
        write_all(p, bytes);
        return p.string();
    }
    // Builds the path without touching the disk, so it also serves for names that are meant to be
    // missing.
    std::string at(const std::string& rel) const { return (dir_ / rel).string(); }

    // One result collects the output of the whole list, and each chosen path starts at depth 0.
    // Duplicates in `chosen` are passed on as they are.
    ImportResult walk(const std::vector<std::string>& chosen) {
        ImportResult r;
        for (const auto& p : chosen) collect_import_path(r, p, 0);
        return r;
    }

    fs::path dir_;
};

using Lines = std::vector<std::string>;

// The last dot decides, and the result is lowercase. A name that is nothing but a dot and letters
// (`.mp3`), a trailing dot, a dot in a folder name (`/m.d/a`) and a byte that is not UTF-8 give an
// empty extension. A trailing slash is ignored, so `/m/a.mp3/` still gives `mp3`.
TEST(ImportNames, ExtensionsAreJudgedByNameAlone) {
    struct Case {
        std::string_view path;
        std::string_view ext;
        bool audio;
    } cases[] = {
        {"/m/a.MP3", "mp3", true},      {"/m/a.Flac", "flac", true},    {"/m/a.ogg", "ogg", true},
        {"/m/a.m4a", "m4a", true},      {"/m/a.wav", "wav", true},      {"/m/song.live.mp3", "mp3", true},
        {"/m/.mp3", "", false},         {"/m/a", "", false},            {"/m/a.", "", false},
        {"/m/a.mp3/", "mp3", true},     {"/m/a.m3u8", "m3u8", false},   {"/m/a.\xFF", "", false},
        {"/m.d/a", "", false},          {"/m/a.aac", "aac", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lowercase_extension(c.path), c.ext) << c.path;
        EXPECT_EQ(is_supported_audio_file(c.path), c.audio) << c.path;
    }
}

TEST_F(ImportWorker, FolderIsWalkedInCodePointOrderAndOtherFilesAreIgnored) {
    touch("d/b.mp3");
    touch("d/A.mp3");
    touch("d/c.txt");
    touch("d/list.m3u", "b.mp3\n");  // a playlist inside a chosen folder is not read
    touch("d/sub/Z.wav");
    touch("d/sub/a.FLAC");
    touch("d/\xC3\xA9.ogg");  // é sorts after every ASCII name
    // `c.txt` is met twice: inside the folder it is passed over in silence, but chosen by itself
    // it must give an error line.
    const auto r = walk({at("d"), at("d/c.txt")});
    // A folder's songs appear where its name sorts among its neighbours: `A` (0x41), `b` (0x62),
    // then the contents of `sub`, then é (first byte 0xC3). Capitals come before small letters, so
    // `Z.wav` precedes `a.FLAC`.
    EXPECT_EQ(r.found, (Lines{at("d/A.mp3"), at("d/b.mp3"), at("d/sub/Z.wav"), at("d/sub/a.FLAC"),
                              at("d/\xC3\xA9.ogg")}));
    EXPECT_EQ(r.errors, (Lines{at("d/c.txt") + ": 非対応の曲形式"}));
}

TEST_F(ImportWorker, SeventyLevelsDeep) {
    std::string rel = "top";
    // Makes 71 files, from `top/a.mp3` at level 0 down to the one in `l70`, so the tree goes well
    // past the limit.
    for (int level = 0; level <= 70; ++level) {
        touch(rel + "/a.mp3");
        rel += "/l" + std::to_string(level + 1);
    }
    const auto r = walk({at("top")});
    // The folder 63 levels below the chosen one still gives its file; at 64 levels its entries
    // are 65 levels down and are reported, and nothing below is examined.
    ASSERT_EQ(r.found.size(), 64u);
    // `a.mp3` sorts before the `l…` folder beside it, so songs are found from the top down and the
    // last one is the deepest accepted, at level 63. Levels 0 to 63 make the 64 songs counted
    // above.
    std::string deepest = "top";
    for (int level = 1; level <= 63; ++level) deepest += "/l" + std::to_string(level);
    EXPECT_EQ(r.found.back(), at(deepest + "/a.mp3"));
    const std::string level64 = at(deepest + "/l64");
    EXPECT_EQ(r.errors, (Lines{level64 + "/a.mp3: フォルダー階層が深すぎます", level64 + "/l65: フォルダー階層が深すぎます"}));
}

TEST_F(ImportWorker, LinksInsideAFolderAreSkippedButAChosenLinkIsFollowed) {
    touch("real/a.mp3");
    touch("d/own.mp3");
    fs::create_directory_symlink(dir_ / "real", dir_ / "d/linked");
    fs::create_symlink(dir_ / "real/a.mp3", dir_ / "d/x.mp3");
    // This link lies beside `d`, not in it, so the walk of `d` does not meet it.
    fs::create_directory_symlink(dir_ / "real", dir_ / "chosen");
    const auto r = walk({at("d"), at("chosen"), at("d/x.mp3")});
    // `d/x.mp3` is found through the third choice, not through the walk of `d`. Songs below a
    // chosen link keep the link's own name, `chosen/a.mp3`, rather than the `real` folder it leads
    // to.
    EXPECT_EQ(r.found, (Lines{at("d/own.mp3"), at("chosen/a.mp3"), at("d/x.mp3")}));
    EXPECT_TRUE(r.errors.empty());
}

// Opening a FIFO for reading normally waits for a writer, and `/dev/zero` never ends, so a walk
// that opened either as a playlist could hang the test. The file type has to be checked first.
TEST_F(ImportWorker, FifosAndMissingFilesNeverHang) {
    fs::create_directories(dir_ / "d");
    ASSERT_EQ(::mkfifo(at("d/pipe.mp3").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(at("list.m3u").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir_ / "zero.m3u8");
    // `d` is chosen at both ends of the list: its error line must appear twice, which shows that
    // repeated choices are not merged.
    const auto r = walk({at("d"), at("list.m3u"), at("zero.m3u8"), at("gone.mp3"), at("d")});
    EXPECT_TRUE(r.found.empty());
    EXPECT_EQ(r.errors, (Lines{at("d/pipe.mp3") + ": 曲が見つかりません", at("list.m3u") + ": not a regular file",
                               at("zero.m3u8") + ": not a regular file", at("gone.mp3") + ": 曲が見つかりません",
                               at("d/pipe.mp3") + ": 曲が見つかりません"}));
}

TEST_F(ImportWorker, PathsTheLibraryCouldNeverSaveGetALineOfTheirOwn) {
    touch("d/ok.mp3");
    touch("d/bad\xFF.mp3");
    touch("list.m3u8", "#EXTM3U\nd/ok.mp3\n");
    // A NUL can only come from a decoded playlist line.
    touch("nul.m3u", std::string_view("\xFF\xFE" "a\0\0\0.\0m\0p\0\x33\0", 14));
    // The playlist is UTF-16 with a byte-order mark: 2 bytes of mark and six units of 2 bytes make
    // the 14 given, a length that must be explicit because a C string would stop at the first NUL.
    // The second unit is the NUL in the name.
    const auto r = walk({at("d"), at("nul.m3u")});
    EXPECT_EQ(r.found, (Lines{at("d/ok.mp3")}));
    // The raw 0xFF byte and the NUL are each shown as U+FFFD (EF BF BD), so the error lines are
    // valid text even though the paths are not usable.
    EXPECT_EQ(r.errors, (Lines{at("d/bad\xEF\xBF\xBD.mp3") + ": " + std::string(kImportBadPath),
                               at("a\xEF\xBF\xBD.mp3") + ": " + std::string(kImportBadPath)}));
}

TEST_F(ImportWorker, PlaylistsInEachEncodingAndLineEndForm) {
    touch("m/\xE6\x9B\xB2.mp3");  // 曲.mp3
    touch("m/a.mp3");
    touch("m/sub/b.mp3");
    touch("abs.mp3");
    fs::create_directories(dir_ / "m/folder");
    touch("m/sjis.m3u", "#EXTM3U\r\n#EXTINF:1,x\r\n\x8B\xC8.mp3\r\n\r\n");
    touch("m/sjis.m3u8", "\x8B\xC8.mp3\n");
    touch("m/utf16.m3u", std::string_view("\xFF\xFE\xF2\x66.\0m\0p\0\x33\0\r\0\n\0a\0.\0m\0p\0\x33\0", 26));
    // Entries are resolved against the playlist's folder unless they are absolute. A folder or
    // another playlist named in a playlist is reported, not walked or read, and a drive-letter
    // path is just a strange relative name here.
    touch("m/bom.m3u8", "\xEF\xBB\xBF" "a.mp3\nsub/b.mp3\n" + at("abs.mp3") +
                            "\nmissing.mp3\nfolder\nsjis.m3u\nC:\\Music\\a.mp3\n");
    // The bytes 8B C8 are 曲 in Shift_JIS. A `.m3u` accepts them, while the same bytes in a `.m3u8`
    // must fail at byte 0, because that extension promises UTF-8. The `.m3u` that starts with FF
    // FE is decoded as UTF-16 instead.
    const auto r = walk({at("m/sjis.m3u"), at("m/sjis.m3u8"), at("m/utf16.m3u"), at("m/bom.m3u8")});
    EXPECT_EQ(r.found, (Lines{at("m/\xE6\x9B\xB2.mp3"), at("m/\xE6\x9B\xB2.mp3"), at("m/a.mp3"), at("m/a.mp3"),
                              at("m/sub/b.mp3"), at("abs.mp3")}));
    EXPECT_EQ(r.errors, (Lines{at("m/sjis.m3u8") + ": invalid UTF-8 at byte 0", at("m/missing.mp3") + ": 曲が見つかりません",
                               at("m/folder") + ": 非対応の曲形式", at("m/sjis.m3u") + ": 非対応の曲形式",
                               at("m/C:\\Music\\a.mp3") + ": 曲が見つかりません"}));
}

TEST_F(ImportWorker, APlaylistOfThousandsOfBadLinesKeepsABoundedNumberOfLines) {
    std::string lines;
    for (int i = 0; i < 2500; ++i) lines += "x\n";
    touch("bad.m3u", lines);
    auto rx = spawn_import_worker({at("bad.m3u"), at("also-bad.txt")});
    auto result = rx.recv_timeout(std::chrono::seconds(60));
    ASSERT_TRUE(result);
    // The count covers both chosen paths: 2500 playlist lines plus `also-bad.txt`. The kept lines
    // stop at 1000 and one summary line follows, which stands for 2501 - 1000 = 1501 more.
    EXPECT_EQ(result->error_count, 2501u);
    ASSERT_EQ(result->errors.size(), kMaxImportErrorLines + 1);
    EXPECT_EQ(result->errors.front(), at("x") + ": 非対応の曲形式");
    EXPECT_EQ(result->errors[kMaxImportErrorLines - 1], at("x") + ": 非対応の曲形式");
    EXPECT_EQ(result->errors.back(), "…ほか1501件の読み込み不可（表示は最初の1000件まで）");
}

TEST_F(ImportWorker, AFolderThatCannotBeListedIsOneErrorLine) {
    // Permissions do not stop root, so the walk runs in a child that gives up root first.
    // Under /tmp, so that the unprivileged child can reach it whatever the build folder's parents allow.
    std::string templ = "/tmp/qv-import-perm-XXXXXX";
    // `mkdtemp` replaces the X's inside `templ` itself, so `base` may be built only after this
    // call.
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    const fs::path base = templ;
    // Execute permission alone lets another user pass through `base` to `d` without being able to
    // list it.
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(base / "d/closed");
    write_all(base / "d/open.mp3", "");
    fs::permissions(base / "d", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(base / "d/closed", fs::perms::owner_all);
    const std::string d = (base / "d").string();
    // The group is given up before the user, since a process that is no longer root may not change
    // its group. Exit code 2 means root could not be dropped, 1 a wrong walk result. The song
    // beside `closed` must still be found.
    EXPECT_EXIT(
        {
            if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(2);
            ImportResult r;
            collect_import_path(r, d, 0);
            const bool ok = r.found == Lines{d + "/open.mp3"} && r.errors.size() == 1 &&
                            r.errors[0].starts_with(d + "/closed: Permission denied");
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    fs::permissions(base / "d/closed", fs::perms::owner_all);
    fs::remove_all(base);
}

TEST_F(ImportWorker, WorkerSendsOneResultInTheGivenOrder) {
    touch("b.mp3");
    touch("a.mp3");
    // `b.mp3` is chosen twice and comes back twice, and chosen files keep the given order; sorting
    // by name applies to folder contents.
    auto rx = spawn_import_worker({at("b.mp3"), at("a.mp3"), at("b.mp3"), at("x.txt")});
    auto result = rx.recv_timeout(std::chrono::seconds(60));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->found, (Lines{at("b.mp3"), at("a.mp3"), at("b.mp3")}));
    EXPECT_EQ(result->errors, (Lines{at("x.txt") + ": 非対応の曲形式"}));
    // One result, then the channel is closed.
    EXPECT_EQ(rx.recv_timeout(std::chrono::seconds(60)).error(), RecvError::Disconnected);
}

}  // namespace
}  // namespace qv
