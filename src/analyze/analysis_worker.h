#pragma once
// Analysis batches: one detached worker thread per batch analyses its tracks one after the
// other (cache lookup, or decoding pass, tempo and beats, cache save) and sends one result
// per track, in the batch's order, on an unbounded channel.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "beats/beat_map.h"
#include "common/channel.h"
#include "common/time_span.h"

namespace qv {

inline constexpr std::string_view kNoSamplesText = "音声サンプルがありません";
inline constexpr std::string_view kFileChangedText = "解析中に音楽ファイルが変更されました。再解析してください。";
inline constexpr std::string_view kSaveFailedPrefix = "解析結果を保存できません：";

struct AnalysisResult {
    std::string path;             // the job's path as given, not the canonical one
    std::vector<float> waveform;  // 640 values; empty when the job failed
    std::optional<BeatMap> beat_map;
    std::optional<std::string> error;
    std::optional<float> bpm;  // the beat map's tempo, exactly when there is a beat map
    std::optional<TimeSpan> duration;
    bool from_cache = false;
    bool beat_analyzed = false;
};

// The failure of one job: nothing but the path and the message.
AnalysisResult analysis_error_result(std::string path, std::string error);

// One job: the cached record when it serves, else the decoding pass, beats for a beat batch
// and the save of a new record.
AnalysisResult analyze_track(const std::string& path, const std::string& cache_dir, bool analyze_beats);

using AnalyzeJob = std::function<AnalysisResult(const std::string& path, const std::string& cache_dir, bool analyze_beats)>;

struct AnalysisBatch {
    Sender<AnalysisResult> results;
    std::vector<std::string> jobs;
    std::string cache_dir;
    bool analyze_beats = false;
};

// The worker's whole life: every job, a result for each sent in the batch's order, until the
// jobs are done or the receiving end is gone. With `threads` above 1 that many helper threads
// analyse tracks side by side (a few ahead of the one sent next at most); the results and
// their order are the same, also for one file under several names, whose jobs still run one
// after the other so that all but the first reuse its cached record. A job that throws
// becomes that job's error result.
void run_analysis_batch(AnalysisBatch batch, const AnalyzeJob& job = analyze_track, std::size_t threads = 1);

// Tracks analysed side by side in a batch: half the processor's threads, 1 to 4.
std::size_t default_analysis_threads();

// Starts a detached worker over `jobs` and returns the receiving end of its results; the
// channel closes when the worker has ended.
Receiver<AnalysisResult> spawn_analysis_worker(std::vector<std::string> jobs, bool analyze_beats,
                                               std::string cache_dir, AnalyzeJob job = analyze_track,
                                               std::size_t threads = default_analysis_threads());

// The tempo written in the file's ID3v2 tag (its first TBPM frame), for use as a prior.
std::optional<float> read_tbpm_prior(const std::string& path);

}  // namespace qv
