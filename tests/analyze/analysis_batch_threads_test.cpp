// Analysis batches on their worker thread over a folder of generated files, with the cache in
// a temporary folder.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "analyze/analysis_cache.h"
#include "analyze/analysis_worker.h"
#include "analyze/support/synth.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every result of a batch, in arrival order, until the worker closes the channel.
std::vector<AnalysisResult> collect(Receiver<AnalysisResult> rx) {
    std::vector<AnalysisResult> out;
    for (;;) {
        auto r = rx.recv_timeout(120s);
        if (!r) {
            EXPECT_EQ(r.error(), RecvError::Disconnected) << "the batch did not end";
            return out;
        }
        out.push_back(std::move(*r));
    }
}

class Batches : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(testing::fresh_temp_dir("batch"));
        const char* formats[] = {"wav", "flac", "mp3", "m4a", "ogg"};
        std::uint32_t seed = 40;
        for (const char* f : formats) {
            const auto wav = *dir_ / ("src" + std::to_string(seed) + ".wav");
            test::write_wav(wav, test::make_rhythm(test::Pattern::Kicks, 100.0 + seed, 12.0, seed));
            fs::create_directories(*dir_ / "music");
            const auto out = test::encode_as(wav, f, *dir_ / "music" / (std::string("track.") + f));
            ASSERT_FALSE(out.empty()) << f;
            files_->push_back(out.string());
            fs::remove(wav);
            ++seed;
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        files_->clear();
    }

    static fs::path* dir_;
    static std::vector<std::string>* files_;
};

fs::path* Batches::dir_ = nullptr;
std::vector<std::string>* Batches::files_ = new std::vector<std::string>();

TEST_F(Batches, WaveformThenBeatsThenEverythingFromTheCache) {
    const std::string cache = (*dir_ / "cache1").string();
    std::vector<std::string> jobs = *files_;
    testing::write_all(*dir_ / "music" / "broken.mp3", "no audio in here at all, only text");
    jobs.insert(jobs.begin() + 2, (*dir_ / "music" / "broken.mp3").string());
    jobs.push_back((*dir_ / "music" / "missing.flac").string());

    // Waveform batch: waveforms and durations only, in the batch's order.
    auto results = collect(spawn_analysis_worker(jobs, false, cache));
    ASSERT_EQ(results.size(), jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(jobs[i]);
        const auto& r = results[i];
        EXPECT_EQ(r.path, jobs[i]);
        EXPECT_FALSE(r.from_cache || r.beat_analyzed || r.beat_map || r.bpm);
        if (i == 2) {
            EXPECT_EQ(r.error, "Invalid data found when processing input");
        } else if (i + 1 == jobs.size()) {
            EXPECT_EQ(r.error, "No such file or directory (os error 2)");
        } else {
            EXPECT_FALSE(r.error);
            EXPECT_EQ(r.waveform.size(), 640u);
            ASSERT_TRUE(r.duration);
            EXPECT_NEAR(r.duration->as_secs_f64(), 12.0, 0.06);
        }
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator{}), 5);

    // Beat batch: the waveform records do not serve it; every track is analysed for beats.
    auto beats = collect(spawn_analysis_worker(*files_, true, cache));
    ASSERT_EQ(beats.size(), files_->size());
    for (const auto& r : beats) {
        SCOPED_TRACE(r.path);
        EXPECT_FALSE(r.from_cache);
        EXPECT_TRUE(r.beat_analyzed);
        ASSERT_TRUE(r.beat_map);
        EXPECT_EQ(r.bpm, r.beat_map->bpm);
    }

    // Warm: every record is reused, by a beat batch and by a waveform batch alike.
    for (bool analyze_beats : {true, false}) {
        auto warm = collect(spawn_analysis_worker(*files_, analyze_beats, cache));
        ASSERT_EQ(warm.size(), beats.size());
        for (std::size_t i = 0; i < warm.size(); ++i) {
            EXPECT_TRUE(warm[i].from_cache);
            EXPECT_TRUE(warm[i].beat_analyzed);
            EXPECT_EQ(warm[i].waveform, beats[i].waveform);
            ASSERT_TRUE(warm[i].beat_map);
            EXPECT_EQ(warm[i].beat_map->times, beats[i].beat_map->times);
            EXPECT_EQ(warm[i].beat_map->confidence, beats[i].beat_map->confidence);
            EXPECT_EQ(warm[i].bpm, beats[i].bpm);
            EXPECT_EQ(warm[i].duration, TimeSpan::from_secs_f64(beats[i].duration->as_secs_f64()));
        }
    }
}

TEST_F(Batches, AJobThatThrowsIsThatJobsError) {
    std::atomic<int> calls{0};
    AnalyzeJob job = [&](const std::string& path, const std::string& cache, bool beats) -> AnalysisResult {
        ++calls;
        if (path == "throws") throw std::runtime_error("decoder table corrupted");
        if (path == "throws anything") throw 42;
        return analyze_track(path, cache, beats);
    };
    const std::vector<std::string> jobs = {"throws", (*files_)[0], "throws anything", (*files_)[1]};
    auto results = collect(spawn_analysis_worker(jobs, false, (*dir_ / "cache2").string(), job));
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(calls.load(), 4);
    EXPECT_EQ(results[0].path, "throws");
    EXPECT_EQ(results[0].error, "decoder table corrupted");
    EXPECT_TRUE(results[0].waveform.empty());
    EXPECT_EQ(results[2].error, "unknown error");
    EXPECT_FALSE(results[1].error);
    EXPECT_FALSE(results[3].error);
    EXPECT_EQ(results[3].waveform.size(), 640u);
}

TEST_F(Batches, WorkerStopsWhenNobodyListens) {
    std::atomic<int> calls{0};
    auto [gate_tx, gate_rx] = channel<int>();
    auto gate = std::make_shared<Receiver<int>>(std::move(gate_rx));
    AnalyzeJob job = [&calls, gate](const std::string& path, const std::string&, bool) {
        ++calls;
        (void)gate->recv();  // one job at a time, when the test says so
        return analysis_error_result(path, "x");
    };
    auto rx = std::make_unique<Receiver<AnalysisResult>>(
        spawn_analysis_worker({"a", "b", "c", "d"}, false, (*dir_ / "cache3").string(), std::move(job), 1));
    gate_tx.send(1);
    ASSERT_TRUE(rx->recv_timeout(60s));
    rx.reset();  // the interface is gone
    gate_tx.send(2);
    // The second job's send fails, and the worker ends without starting a third.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (gate.use_count() > 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(gate.use_count(), 1) << "the worker still holds its job";
    EXPECT_EQ(calls.load(), 2);
}

TEST_F(Batches, TracksSideBySideStillArriveInOrder) {
    // Every other job is slowed down, so that in a pool its neighbours tend to finish first.
    constexpr int kJobs = 12;
    AnalyzeJob job = [](const std::string& path, const std::string& cache, bool beats) {
        const int index = std::stoi(path.substr(path.rfind('#') + 1));
        if (index % 2 == 0) std::this_thread::sleep_for(20ms);
        AnalysisResult r = analyze_track(path.substr(0, path.rfind('#')), cache, beats);
        r.path = path;
        return r;
    };
    std::vector<std::string> jobs;
    for (int i = 0; i < kJobs; ++i) jobs.push_back((*files_)[static_cast<std::size_t>(i) % files_->size()] + "#" + std::to_string(i));
    const std::string cache = (*dir_ / "cache4").string();
    auto pooled = collect(spawn_analysis_worker(jobs, true, cache, job, 3));
    auto plain = collect(spawn_analysis_worker(jobs, true, (*dir_ / "cache5").string(), job, 1));
    ASSERT_EQ(pooled.size(), jobs.size());
    ASSERT_EQ(plain.size(), jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(pooled[i].path, jobs[i]);
        EXPECT_EQ(pooled[i].waveform, plain[i].waveform);
        EXPECT_EQ(pooled[i].error, plain[i].error);
        // The same file met again in the batch may already be cached by then.
        EXPECT_EQ(pooled[i].bpm, plain[i].bpm);
    }
}

// One file under several names: links that resolve to it share its identity (its canonical
// path), a hard link or a copy has a path of its own. With helpers the batch decodes what it
// would decode without them: the first name of a file, and the others come from its record.
TEST_F(Batches, OneFileUnderSeveralNamesIsDecodedOnceWithOrWithoutHelpers) {
    const fs::path names = *dir_ / "names";
    fs::create_directories(names);
    const fs::path file = (*files_)[2];
    fs::create_symlink(file, names / "link.mp3");
    fs::create_symlink(file, names / "other link.mp3");
    fs::create_symlink(names / "link.mp3", names / "link to link.mp3");
    fs::create_hard_link(file, names / "hard link.mp3");
    fs::copy_file(file, names / "copy.mp3");
    const std::vector<std::string> jobs = {(names / "link.mp3").string(),      file.string(),
                                           (names / "other link.mp3").string(), (names / "hard link.mp3").string(),
                                           (names / "link to link.mp3").string(), (names / "copy.mp3").string(),
                                           (*files_)[0]};
    const std::vector<bool> reused = {false, true, true, false, true, false, false};
    for (const std::size_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        std::atomic<int> decoded{0};
        AnalyzeJob job = [&](const std::string& path, const std::string& cache, bool beats) {
            AnalysisResult r = analyze_track(path, cache, beats);
            if (!r.from_cache) ++decoded;
            return r;
        };
        const std::string cache = (*dir_ / ("names-cache" + std::to_string(threads))).string();
        const auto results = collect(spawn_analysis_worker(jobs, true, cache, job, threads));
        ASSERT_EQ(results.size(), jobs.size());
        for (std::size_t i = 0; i < jobs.size(); ++i) {
            SCOPED_TRACE(jobs[i]);
            EXPECT_EQ(results[i].path, jobs[i]);
            EXPECT_FALSE(results[i].error);
            EXPECT_EQ(results[i].from_cache, reused[i]);
            if (i + 1 == jobs.size()) continue;  // the other file
            EXPECT_EQ(results[i].waveform, results[0].waveform);
            EXPECT_EQ(results[i].bpm, results[0].bpm);
        }
        EXPECT_EQ(decoded.load(), 4);
        // Records: the linked file, the hard link, the copy and the other file.
        EXPECT_EQ(std::distance(fs::directory_iterator(cache), fs::directory_iterator{}), 4);
    }
}

}  // namespace
}  // namespace qv
