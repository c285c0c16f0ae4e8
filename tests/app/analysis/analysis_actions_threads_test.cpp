// Analysis batches on the application object: the state of a batch, its texts and how results
// reach the library, driven by the per-frame update.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "analyze/analysis_cache.h"
#include "app/analysis/analysis_actions.h"
#include "app/support/app_fixture.h"
#include "support/temp_dir.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives batches in two ways: with results the test sends through its own channel, or with batches
// the application starts itself, whose job function a test may replace. Either way a filled
// analysis_rx means that a batch is running.
class AnalysisActions : public AppFixture {
protected:
    // A batch whose results the test sends itself.
    Sender<AnalysisResult> fake_batch(std::size_t total, bool beats) {
        // The test keeps the sending end, and the batch counts as running until that end is
        // destroyed. The counters are set by hand because no start function runs here.
        auto [tx, rx] = channel<AnalysisResult>();
        app_->analysis_rx.emplace(std::move(rx));
        app_->analysis_total = total;
        app_->analysis_done = app_->analysis_reused = app_->analysis_errors = 0;
        app_->beat_batch_running = beats;
        // The explicit move is needed: tx is a structured binding, which a return statement does
        // not move by itself.
        return std::move(tx);
    }

    void add_tracks(std::size_t n) {
        // No such files exist on disk. The paths only have to match those in the results, or be
        // handed to a replaced job.
        for (std::size_t i = 0; i < n; ++i) app_->library.push_back(make_track("/m/" + std::to_string(i) + ".mp3"));
    }

    // Frames until the running batch has ended, with a generous bound.
    void run_batch_to_end() {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (app_->analysis_rx && std::chrono::steady_clock::now() < deadline) {
            frame();
            // The second check skips the pause once the frame has ended the batch.
            if (app_->analysis_rx) std::this_thread::sleep_for(2ms);
        }
        // A failed ASSERT leaves only this helper, so the calling test still goes on to its own
        // checks.
        ASSERT_FALSE(app_->analysis_rx) << "the batch did not end";
    }
};

// A successful result as a job would deliver it. Without beats it has neither map nor tempo, and
// beat_analyzed is false, which tells a waveform result from a beat analysis that found nothing.
AnalysisResult fresh(const std::string& path, bool beats) {
    AnalysisResult r;
    r.path = path;
    r.waveform.assign(640, 0.5f);
    r.duration = TimeSpan{61, 500'000'000};
    r.beat_analyzed = beats;
    if (beats) {
        r.beat_map = *make_beat_map(128.0f);
        r.bpm = 128.0f;
    }
    return r;
}

// Sends a success, a result without beats, a failure and a result for an unknown path, then checks
// what each does to tracks, counters and texts.
TEST_F(AnalysisActions, ResultsReachTheirTracks) {
    add_tracks(3);
    // Track 1 has both a tag tempo of 99 and an analysed tempo of 120, so the test can tell which
    // one remains when the new analysis finds no beats.
    app_->library[1].source_bpm = 99.0f;
    app_->library[1].bpm = 120.0f;
    app_->library[1].beat_map = make_beat_map(120.0f);
    app_->library[2].beat_map = make_beat_map(100.0f);
    app_->library[2].bpm = 100.0f;
    auto tx = fake_batch(4, true);
    const auto revision = app_->library_revision;

    tx.send(fresh("/m/0.mp3", true));
    AnalysisResult none = fresh("/m//1.mp3", true);  // the same path, written differently
    none.beat_map.reset();
    none.bpm.reset();
    tx.send(none);
    tx.send(analysis_error_result("/m/2.mp3", "Invalid data found when processing input"));
    tx.send(fresh("/m/gone.mp3", true));  // no longer in the library
    // One call takes in the four waiting results. It returns true because the sender still exists
    // and more could follow.
    EXPECT_TRUE(drain_analysis_results(app_->analysis(), app_->lists(), app_->imports(), app_->status(),
                                       app_->layout_state(), app_->platform));

    const Track& t0 = app_->library[0];
    ASSERT_TRUE(t0.beat_map);
    EXPECT_EQ(t0.bpm, 128.0f);
    EXPECT_EQ(t0.duration, (TimeSpan{61, 500'000'000}));
    EXPECT_EQ(t0.waveform.size(), 640u);
    // No beats found: the earlier map goes, the tag's tempo stands in.
    EXPECT_FALSE(app_->library[1].beat_map);
    EXPECT_EQ(app_->library[1].bpm, 99.0f);
    // A failed job touches nothing but the counts and the error list.
    EXPECT_TRUE(app_->library[2].beat_map);
    EXPECT_EQ(app_->library[2].bpm, 100.0f);
    EXPECT_TRUE(app_->library[2].waveform.empty());
    EXPECT_EQ(app_->import_errors, (std::vector<std::string>{"/m/2.mp3: Invalid data found when processing input"}));
    // The failed job and the result without a track count as done too, otherwise the batch could
    // never reach its total.
    EXPECT_EQ(app_->analysis_done, 4u);
    EXPECT_EQ(app_->analysis_errors, 1u);
    // Tracks 0 and 1 account for two steps and the path that is no longer in the library for the
    // third; the failure adds none.
    EXPECT_EQ(app_->library_revision, revision + 3);  // every beat-analysed result
    EXPECT_EQ(app_->status_message, "解析  4 / 4");

    // A fifth result for a batch of four shows that the done count is not capped at the total.
    AnalysisResult cached = fresh("/m/0.mp3", false);
    cached.from_cache = true;
    tx.send(cached);
    drain_analysis_results(app_->analysis(), app_->lists(), app_->imports(), app_->status(), app_->layout_state(),
                           app_->platform);
    EXPECT_EQ(app_->status_message, "解析  5 / 4（保存済み）");
    // A waveform result leaves beat map and tempo alone.
    EXPECT_TRUE(app_->library[0].beat_map);
    EXPECT_EQ(app_->library_revision, revision + 3);

    { auto gone = std::move(tx); }
    // The block above destroyed the sender. The drain finds the channel closed, returns false,
    // clears analysis_rx and writes the closing text.
    EXPECT_FALSE(drain_analysis_results(app_->analysis(), app_->lists(), app_->imports(), app_->status(),
                                        app_->layout_state(), app_->platform));
    EXPECT_FALSE(app_->analysis_rx);
    // The text names the five results received, not the total of four, and adds the note on errors
    // because one job failed.
    EXPECT_EQ(app_->status_message, "解析完了：5曲（保存済み再利用 1曲）／エラーは取り込み結果で確認");
}

TEST_F(AnalysisActions, CompletionWithoutErrorsAndTheRepaintWhilePending) {
    add_tracks(1);
    auto tx = fake_batch(1, false);
    auto f = frame();
    // While a batch is pending the frame asks for another within 100 ms, even with no result yet;
    // otherwise a result could lie unread until some input woke the window.
    EXPECT_EQ(f.repaint_after(), 100ms);
    tx.send(fresh("/m/0.mp3", false));
    { auto gone = std::move(tx); }
    // A single frame both applies the waiting result and notices the closed channel, so the
    // completion text is there at once.
    f = frame();
    EXPECT_EQ(app_->status_message, "解析完了：1曲（保存済み再利用 0曲）");
    EXPECT_FALSE(app_->beat_batch_running);
    EXPECT_GT(frame().repaint_after(), 100ms);  // no batch: no quick repaint for it
}

// Follows a reservation through its life: dropped with an empty library, kept while a waveform
// batch runs, and turned into a beat batch when that one closes.
TEST_F(AnalysisActions, ReservedBeatBatchFollowsTheWaveformBatch) {
    add_tracks(12);
    // Each job fails at once, so the beat batch needs no audio files and its errors can be
    // counted.
    app_->platform.analyze_job = [](const std::string& path, const std::string&, bool) {
        return analysis_error_result(path, "test");
    };
    // Empty library: nothing visible, a reservation is cleared.
    auto keep = std::move(app_->library);
    // A moved-from vector has no guaranteed content, so it is cleared to make sure that the
    // library is empty.
    app_->library.clear();
    app_->batch_analysis_reserved = true;
    const std::string before = app_->status_message;
    schedule_batch_analysis(app_->analysis(), app_->lists(), app_->status(), app_->layout_state(), app_->platform);
    EXPECT_FALSE(app_->batch_analysis_reserved);
    EXPECT_FALSE(app_->analysis_rx);
    EXPECT_EQ(app_->status_message, before);
    app_->library = std::move(keep);

    auto tx = fake_batch(5, false);
    // With a waveform batch running, the call only sets the reservation. Its text counts the 12
    // tracks of the library, not the 5 of the running batch.
    schedule_batch_analysis(app_->analysis(), app_->lists(), app_->status(), app_->layout_state(), app_->platform);
    EXPECT_TRUE(app_->batch_analysis_reserved);
    EXPECT_EQ(app_->status_message, "BPM／ビート解析を予約：波形解析の完了後に全12曲を解析します");
    tx.send(fresh("/m/0.mp3", false));
    tx.send(fresh("/m/1.mp3", false));
    frame();
    EXPECT_EQ(app_->status_message, "波形解析 2/5／完了後に全曲のBPM・ビート解析を開始");

    // The waveform batch closes: in the same frame the beat batch starts over all 12 tracks.
    { auto gone = std::move(tx); }
    // Closing the channel ends the batch although only 2 of its 5 results arrived, and the
    // reservation is used up by the start that follows.
    frame();
    EXPECT_FALSE(app_->batch_analysis_reserved);
    EXPECT_TRUE(app_->beat_batch_running);
    EXPECT_EQ(app_->analysis_total, 12u);
    // The counters start again from 0. Jobs may already have finished, but their results are read
    // only in later frames.
    EXPECT_EQ(app_->analysis_done, 0u);
    EXPECT_EQ(app_->status_message, "BPM / BEAT ANALYZE 0 / 12");

    // Pressing again during the beat batch changes nothing.
    schedule_batch_analysis(app_->analysis(), app_->lists(), app_->status(), app_->layout_state(), app_->platform);
    EXPECT_FALSE(app_->batch_analysis_reserved);
    EXPECT_EQ(app_->status_message, "BPM / BEAT ANALYZE 0 / 12");
    run_batch_to_end();
    EXPECT_EQ(app_->status_message, "解析完了：12曲（保存済み再利用 0曲）／エラーは取り込み結果で確認");
    // One error for each track of the beat batch; the two waveform results before it succeeded and
    // added none.
    EXPECT_EQ(app_->import_errors.size(), 12u);
}

TEST_F(AnalysisActions, WaveformBatchTakesPresentTracksLackingWaveformOrDuration) {
    add_tracks(4);
    app_->library[0].waveform.assign(640, 0.1f);
    app_->library[0].duration = TimeSpan{3, 0};      // complete: left out
    app_->library[1].waveform.assign(640, 0.1f);     // no duration
    app_->library[2].missing = true;                 // missing: left out
    std::vector<std::string> seen;
    // Jobs run on worker threads, so the list needs a lock. It is captured by reference, which is
    // why the batch must have ended before the test reads it.
    std::mutex seen_mutex;
    app_->platform.analyze_job = [&](const std::string& path, const std::string& cache, bool beats) {
        std::lock_guard lock(seen_mutex);
        seen.push_back(path + (beats ? " beats" : "") + " " + cache);
        return analysis_error_result(path, "x");
    };
    // An import message already on screen must survive the start of a waveform batch, unlike a
    // beat batch, which writes its own text at once.
    app_->status_message = "取り込みました";
    start_waveform_batch(app_->analysis(), app_->lists(), app_->layout_state(), app_->platform);
    ASSERT_TRUE(app_->analysis_rx);
    EXPECT_EQ(app_->analysis_total, 2u);
    EXPECT_FALSE(app_->beat_batch_running);
    EXPECT_EQ(app_->status_message, "取り込みました");
    // A second start while it runs does nothing.
    app_->library[0].waveform.clear();
    // Track 0 has just lost its waveform and would now qualify, so a real second start would raise
    // the total from 2 to 3.
    start_waveform_batch(app_->analysis(), app_->lists(), app_->layout_state(), app_->platform);
    EXPECT_EQ(app_->analysis_total, 2u);
    run_batch_to_end();
    const std::string cache = (dir_ / "AnalysisCache").string();
    std::sort(seen.begin(), seen.end());  // tracks may be analysed side by side
    // Neither entry contains the word beats, which shows that a waveform batch asks for no beat
    // analysis. With no folder chosen, the cache path lies in the application's own directory.
    EXPECT_EQ(seen, (std::vector<std::string>{"/m/1.mp3 " + cache, "/m/3.mp3 " + cache}));

    // The chosen folder wins; with nothing to analyse no batch starts.
    app_->layout.analysis_cache_dir = "/chosen/cache";
    EXPECT_EQ(resolve_analysis_cache_dir(*app_, app_->platform), "/chosen/cache");
    // With waveform and duration filled in everywhere no track qualifies, and analysis_rx stays
    // empty instead of holding a batch of zero jobs.
    for (auto& t : app_->library) {
        t.waveform.assign(640, 0.1f);
        t.duration = TimeSpan{1, 0};
    }
    start_waveform_batch(app_->analysis(), app_->lists(), app_->layout_state(), app_->platform);
    EXPECT_FALSE(app_->analysis_rx);
}

// Click tracks of `seconds` at `bpm`, made by ffmpeg.
std::string make_click_track(const fs::path& dir, const std::string& name, double bpm, double seconds) {
    const fs::path out = dir / name;
    const std::string period = std::to_string(60.0 / bpm);
    // Clicks start at 0.1 s and repeat every period; adding one period keeps the argument of mod
    // from going negative before the first click. At 120 BPM, t = 0.1 gives mod(0.5, 0.5) = 0, the
    // loudest point, while t = 0 gives 0.4 and near silence. The single quotes keep ffmpeg from
    // reading the commas as separators between filters.
    const std::string expr = "aevalsrc=exprs='0.6*sin(2*PI*1000*t)*exp(-300*mod(t-0.1+" + period + "," + period +
                             "))':s=44100:d=" + std::to_string(seconds);
    const std::string cmd = "ffmpeg -nostdin -y -f lavfi -i \"" + expr + "\" " + out.string() +
                            " >/dev/null 2>&1 </dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return out.string();
}

// Runs the same folder three times with real decoding: waveforms first, then beats, then beats
// again from the cache. One file is not audio and has to fail in each run without stopping the
// others.
TEST_F(AnalysisActions, RealBatchesOverAFolder) {
    const fs::path music = dir_ / "music";
    fs::create_directories(music);
    const std::vector<std::string> paths = {make_click_track(music, "a.flac", 120.0, 15.0),
                                            make_click_track(music, "b.mp3", 90.0, 15.0),
                                            make_click_track(music, "c.wav", 140.0, 15.0)};
    write_all(music / "d.mp3", "not audio");
    for (const auto& p : paths) app_->library.push_back(make_track(p));
    app_->library.push_back(make_track((music / "d.mp3").string()));
    app_->library.back().source_bpm = 77.0f;
    app_->layout.analysis_cache_dir = (dir_ / "cache").string();

    start_waveform_batch(app_->analysis(), app_->lists(), app_->layout_state(), app_->platform);
    run_batch_to_end();
    EXPECT_EQ(app_->status_message, "解析完了：4曲（保存済み再利用 0曲）／エラーは取り込み結果で確認");
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(app_->library[i].waveform.size(), 640u);
        // The tolerance leaves room for the padding that an encoder such as mp3 adds at the ends.
        EXPECT_NEAR(app_->library[i].duration->as_secs_f64(), 15.0, 0.06);
        EXPECT_FALSE(app_->library[i].beat_map);
    }
    EXPECT_EQ(app_->import_errors,
              (std::vector<std::string>{(music / "d.mp3").string() + ": Invalid data found when processing input"}));

    const auto revision = app_->library_revision;
    schedule_batch_analysis(app_->analysis(), app_->lists(), app_->status(), app_->layout_state(), app_->platform);
    EXPECT_EQ(app_->status_message, "BPM / BEAT ANALYZE 0 / 4");
    run_batch_to_end();
    // Nothing counts as reused although the waveform batch has been over these files: its records
    // hold no beat analysis and cannot serve this request.
    EXPECT_EQ(app_->status_message, "解析完了：4曲（保存済み再利用 0曲）／エラーは取り込み結果で確認");
    const float want[] = {120.0f, 90.0f, 140.0f};
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(app_->library[i].beat_map) << i;
        EXPECT_NEAR(*app_->library[i].bpm, want[i], 0.05);
    }
    EXPECT_EQ(app_->library_revision, revision + 3);  // the failed job is not beat-analysed

    // Warm: every present file comes from the cache; the broken one fails again.
    app_->platform.analyze_job = [](const std::string& path, const std::string& cache, bool beats) {
        // An exception thrown by a job must become an error of that one track, with its message
        // kept, while the batch runs on. That leaves a.flac and c.wav as the two served from the
        // cache.
        if (path.ends_with("b.mp3")) throw std::runtime_error("out of memory");
        return analyze_track(path, cache, beats);
    };
    schedule_batch_analysis(app_->analysis(), app_->lists(), app_->status(), app_->layout_state(), app_->platform);
    frame();
    run_batch_to_end();
    EXPECT_EQ(app_->status_message, "解析完了：4曲（保存済み再利用 2曲）／エラーは取り込み結果で確認");
    EXPECT_EQ(app_->import_errors.back(), (music / "d.mp3").string() + ": Invalid data found when processing input");
    EXPECT_EQ(app_->import_errors[app_->import_errors.size() - 2], (music / "b.mp3").string() + ": out of memory");
    EXPECT_EQ(app_->analysis_reused, 2u);
    // One record for each readable file: the beat batch replaced the waveform records instead of
    // adding to them, and the broken file left none.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "cache"), fs::directory_iterator{}), 3);
}

// One file added under four names (the file and links to it): the batch analyses it once and
// the completion text counts the three names served by its record.
TEST_F(AnalysisActions, OneFileUnderFourNamesCountsThreeReused) {
    const fs::path music = dir_ / "music";
    fs::create_directories(music);
    const std::string file = make_click_track(music, "a.flac", 120.0, 10.0);
    app_->library.push_back(make_track(file));
    for (const char* name : {"b.flac", "c.flac", "d.flac"}) {
        // The links lead to the same file, so their resolved path, and with it the cache record,
        // is shared.
        fs::create_symlink(file, music / name);
        app_->library.push_back(make_track((music / name).string()));
    }
    app_->layout.analysis_cache_dir = (dir_ / "cache").string();
    start_waveform_batch(app_->analysis(), app_->lists(), app_->layout_state(), app_->platform);
    run_batch_to_end();
    // One job does the analysis and the other three names find its record, even though they belong
    // to the same batch.
    EXPECT_EQ(app_->status_message, "解析完了：4曲（保存済み再利用 3曲）");
    EXPECT_EQ(app_->analysis_reused, 3u);
    // A reused result must still fill its own track, so the four waveforms have to be equal.
    for (const Track& t : app_->library) EXPECT_EQ(t.waveform, app_->library[0].waveform) << t.path;
}

}  // namespace
}  // namespace qv::testing
