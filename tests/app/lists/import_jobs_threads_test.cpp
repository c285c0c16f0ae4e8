/*
 * Runs import jobs from their start to the library, the status line and the error list. A job
 * works apart from the app and answers once through a channel, whose receiver waits in
 * import_jobs; a frame looks at the oldest receiver and applies its result or reports that it
 * ended without one. Some tests hold the sending end themselves to choose the order of answers,
 * others start real workers and run frames until the list is empty.
 */
#include "app/lists/import_jobs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "app/support/app_fixture.h"
#include "app/ui/fonts.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class ImportJobs : public AppFixture {
protected:
    void SetUp() override {
        hold_analysis_ = true;
        AppFixture::SetUp();
    }
    std::string touch(const std::string& rel, std::string_view content = "") {
        const fs::path p = dir_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    std::string at(const std::string& rel) const { return (dir_ / rel).string(); }

    // A job that the test answers itself.
    Sender<ImportResult> add_manual_job() {
        auto [tx, rx] = channel<ImportResult>();
        app_->import_jobs.push_back(std::move(rx));
        // A structured binding is not moved implicitly on return, so the move has to be written
        // out.
        return std::move(tx);
    }

    // Frames until every pending job was applied (the workers run on their own threads).
    void frames_until_applied() {
        // Real time, not the fixture's own clock, because the workers are real threads. The limit
        // turns a job that never answers into a failure instead of an endless loop.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!app_->import_jobs.empty() && std::chrono::steady_clock::now() < deadline) {
            frame();
            if (!app_->import_jobs.empty()) std::this_thread::yield();
        }
        // A failure here leaves this helper alone; the calling test goes on with its own checks.
        ASSERT_TRUE(app_->import_jobs.empty()) << "an import job never finished";
    }

    std::vector<std::string> library_paths() const {
        std::vector<std::string> out;
        for (const Track& t : app_->library) out.push_back(t.path);
        return out;
    }
};

TEST_F(ImportJobs, JobsAreAppliedInTheOrderTheyWereStarted) {
    auto first = add_manual_job();
    auto second = add_manual_job();
    second.send(ImportResult{{"/m/b.mp3"}, {"/m/x.txt: 非対応の曲形式"}, 1});
    const std::string before = app_->status_message;
    // The younger job has finished, but the older one holds the line.
    auto f = frame();
    EXPECT_EQ(app_->import_jobs.size(), 2u);
    EXPECT_EQ(app_->status_message, before);
    // While a job is pending, another frame is asked for within 100 ms, so that its result is
    // picked up without any input.
    EXPECT_EQ(f.repaint_after(), 100ms);
    first.send(ImportResult{{"/m/a.mp3", "/m/a.mp3"}, {}});
    // Both results are ready now, but one frame applies one job, so b.mp3 waits for the next.
    frame();
    EXPECT_EQ(library_paths(), Lines{"/m/a.mp3"});
    // The count is of paths in the result, not of tracks added: a.mp3 came twice and gives 2,
    // though the library grew by one.
    EXPECT_EQ(app_->status_message, "曲一覧へ2曲取り込みました。QUEUEには自動追加していません。読み込み不可：0件");
    EXPECT_TRUE(app_->import_errors.empty());
    f = frame();
    EXPECT_EQ(library_paths(), (Lines{"/m/a.mp3", "/m/b.mp3"}));
    EXPECT_EQ(app_->status_message, "曲一覧へ1曲取り込みました。QUEUEには自動追加していません。読み込み不可：1件");
    EXPECT_EQ(app_->import_errors, Lines{"/m/x.txt: 非対応の曲形式"});
    EXPECT_TRUE(app_->import_jobs.empty());
    EXPECT_GT(f.repaint_after(), 100ms);
    EXPECT_TRUE(app_->queue.empty());
}

// The second job's single line replaces the first's: the count stays, the characters are new.
TEST_F(ImportJobs, ErrorLinesOfALaterJobReachTheFontsAtTheSameCount) {
    auto first = add_manual_job();
    first.send(ImportResult{{}, {"/m/x.txt: 非対応の曲形式"}, 1});
    frame();
    // Without this the last check would prove nothing, as the letter could have been covered from
    // the start.
    ASSERT_FALSE(app_->glyphs->covers(U'Ж'));
    auto second = add_manual_job();
    second.send(ImportResult{{}, {"/m/Жизнь.txt: 非対応の曲形式"}, 1});
    frame();
    frame();
    EXPECT_EQ(app_->import_errors, Lines{"/m/Жизнь.txt: 非対応の曲形式"});
    EXPECT_TRUE(app_->glyphs->covers(U'Ж'));

    // Lines beyond the kept ones still count.
    auto third = add_manual_job();
    // The third value is the true number of failures and feeds the status line: one line shown
    // plus 41 left out make 42, while the list holds two lines.
    third.send(ImportResult{{}, {"/m/y.txt: 非対応の曲形式", import_errors_left_out(41)}, 42});
    frame();
    EXPECT_EQ(app_->status_message, "曲一覧へ0曲取り込みました。QUEUEには自動追加していません。読み込み不可：42件");
    EXPECT_EQ(app_->import_errors.size(), 2u);
}

TEST_F(ImportJobs, AJobThatEndsWithoutAResultIsReportedAndTheOthersGoOn) {
    // A walk that throws: the worker catches it and sends nothing.
    auto [tx, rx] = channel<ImportResult>();
    // The sender moves into the job and is destroyed with it, so the receiver finds a closed
    // channel with no result in it.
    run_import_job(ImportJob{{"/m/a.mp3"}, std::move(tx)},
                   [](ImportResult&, const std::string&, int) { throw std::runtime_error("walk failed"); });
    app_->import_jobs.push_back(std::move(rx));
    auto next = add_manual_job();
    app_->import_errors = {"an older line"};
    frame();
    EXPECT_EQ(app_->status_message, "取り込み処理が中断されました。");
    // With no result there is nothing to replace the old lines with, so they stay.
    EXPECT_EQ(app_->import_errors, Lines{"an older line"});
    next.send(ImportResult{{"/m/a.mp3"}, {}});
    frame();
    EXPECT_EQ(library_paths(), Lines{"/m/a.mp3"});
}

TEST_F(ImportJobs, RepeatsAndTracksAlreadyInTheLibraryCountButAreAddedOnce) {
    const std::string a = touch("m/a.mp3");
    const std::string b = touch("m/b.mp3");
    touch("m/list.m3u8", "a.mp3\nb.mp3\n");
    app_->library.push_back(make_track(b));
    // The folder yields a.mp3 and b.mp3 and the playlist yields both again, which makes 4 counted.
    // As b.mp3 is already in the library, a.mp3 is the one track added, behind it.
    start_import_job(app_->imports(), app_->status(), {at("m"), at("m/list.m3u8")});
    EXPECT_EQ(app_->status_message, "曲一覧へ取り込み中…");
    frames_until_applied();
    EXPECT_EQ(library_paths(), (Lines{b, a}));
    EXPECT_EQ(app_->status_message, "曲一覧へ4曲取り込みました。QUEUEには自動追加していません。読み込み不可：0件");
}

TEST_F(ImportJobs, ErrorLinesReplaceTheLastOnesExactly) {
    touch("m/c.txt");
    app_->import_errors = {"old"};
    // Three kinds of failure in one job: a file of an unsupported type, a track that does not
    // exist and a playlist that cannot be opened, which carries the system's text. The lines keep
    // the order of the paths given.
    start_import_job(app_->imports(), app_->status(), {at("m/c.txt"), at("m/gone.mp3"), at("m/none.m3u")});
    frames_until_applied();
    EXPECT_EQ(app_->import_errors, (Lines{at("m/c.txt") + ": 非対応の曲形式", at("m/gone.mp3") + ": 曲が見つかりません",
                                          at("m/none.m3u") + ": No such file or directory (os error 2)"}));
    EXPECT_EQ(app_->status_message, "曲一覧へ0曲取り込みました。QUEUEには自動追加していません。読み込み不可：3件");
    EXPECT_TRUE(app_->library.empty());
}

TEST_F(ImportJobs, FilesDroppedOnTheWindowAreImported) {
    const std::string a = touch("drop/A.mp3");
    const std::string b = touch("drop/b.flac");
    const std::string single = touch("one.ogg");
    // The job may already be applied in the frame of the drop: its poll comes right after.
    frame_with_drops({at("drop"), "", single});
    frames_until_applied();
    EXPECT_EQ(library_paths(), (Lines{a, b, single}));
    // The empty entry among the drops is neither imported nor counted as unreadable.
    EXPECT_EQ(app_->status_message, "曲一覧へ3曲取り込みました。QUEUEには自動追加していません。読み込み不可：0件");
    // A frame without drops starts nothing.
    frame_with_drops({});
    EXPECT_TRUE(app_->import_jobs.empty());
    // An empty list of paths must not leave a job behind either.
    start_import_job(app_->imports(), app_->status(), {});
    EXPECT_TRUE(app_->import_jobs.empty());
}

}  // namespace
}  // namespace qv::testing
