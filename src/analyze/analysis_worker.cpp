#include "analyze/analysis_worker.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <cstdlib>
#include <exception>
#include <thread>

#include "analyze/analysis_cache.h"
#include "analyze/sample_pass.h"
#include "beats/beat_tracking.h"
#include "platform/audio_decoder.h"
#include "platform/file_info.h"

namespace qv {

namespace {

Uint128 stamp_nanos(const platform::FileStamp& s) {
    if (s.modified_sec < 0) return 0;
    return static_cast<Uint128>(s.modified_sec) * 1'000'000'000u + s.modified_nsec;
}

AnalysisResult result_from_record(const std::string& path, Record rec) {
    AnalysisResult r;
    r.path = path;
    r.waveform = std::move(rec.waveform);
    if (rec.beats) r.bpm = rec.beats->bpm;
    r.beat_map = std::move(rec.beats);
    r.duration = TimeSpan::from_secs_f64(rec.seconds);
    r.from_cache = true;
    r.beat_analyzed = rec.beat_analyzed;
    return r;
}

}  // namespace

AnalysisResult analysis_error_result(std::string path, std::string error) {
    AnalysisResult r;
    r.path = std::move(path);
    r.error = std::move(error);
    return r;
}

AnalysisResult analyze_track(const std::string& path, const std::string& cache_dir, bool analyze_beats) {
    // A failed identity only means that the cache is not used for this job.
    auto identity = read_file_identity(path);
    if (identity)
        if (auto rec = load_cached_record(*identity, cache_dir, analyze_beats))
            return result_from_record(path, std::move(*rec));

    auto before = platform::file_stamp(path);
    if (!before) return analysis_error_result(path, std::move(before.error()));
    auto decoder = platform::AudioDecoder::open(path, platform::DecodeLayout::FirstChannel11025);
    if (!decoder) return analysis_error_result(path, std::move(decoder.error()));

    SamplePass pass(analyze_beats);
    std::vector<float> buffer(16'384);
    while (const std::size_t n = (*decoder)->read(buffer)) pass.push(std::span<const float>(buffer.data(), n));
    // A read that failed mid-file (not its end) leaves an analysis of part of the track.
    if (auto err = (*decoder)->read_error()) return analysis_error_result(path, std::move(*err));
    decoder->reset();
    if (pass.sample_count() == 0) return analysis_error_result(path, std::string(kNoSamplesText));
    pass.finish();

    auto after = platform::file_stamp(path);
    if (!after) return analysis_error_result(path, std::move(after.error()));
    if (after->size != before->size || after->modified_sec != before->modified_sec ||
        after->modified_nsec != before->modified_nsec)
        return analysis_error_result(path, std::string(kFileChangedText));

    AnalysisResult r;
    r.path = path;
    r.waveform = compute_waveform(pass.peaks());
    r.duration = analysis_duration(pass.sample_count());
    if (analyze_beats && pass.envelope().size() >= kMinOnsetFrames)
        r.beat_map = track_beats(pass.envelope(), read_tbpm_prior(path));
    if (r.beat_map) r.bpm = r.beat_map->bpm;
    r.beat_analyzed = analyze_beats;

    RecordContent content{analyze_beats, r.beat_map, r.waveform, *r.duration};
    FileIdentity noted{identity ? identity->path : std::string(), before->size, stamp_nanos(*before)};
    if (auto saved = save_cached_record(path, content, cache_dir, noted); !saved) {
        if (saved.error().file_changed) return analysis_error_result(path, std::move(saved.error().message));
        r.error = std::string(kSaveFailedPrefix) + saved.error().message;
    }
    return r;
}

namespace {

AnalysisResult run_job(const AnalyzeJob& job, const std::string& path, const std::string& cache_dir,
                       bool analyze_beats) {
    try {
        return job(path, cache_dir, analyze_beats);
    } catch (const std::exception& e) {
        return analysis_error_result(path, e.what());
    } catch (...) {
        return analysis_error_result(path, "unknown error");
    }
}

// What the helper threads of a pooled batch share with the thread that sends the results.
struct Pool {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<AnalysisResult>> slots;
    // Each job's file identity (none when it cannot be read), once the helper that took the job
    // has read it. Jobs of one identity (one file under several names) run one after the other
    // in the batch's order, as they would without helpers: the first analyses the file and the
    // others find its record in the cache.
    std::vector<std::optional<FileIdentity>> identities;
    std::vector<bool> identity_known;
    std::size_t next_job = 0;
    std::size_t next_send = 0;
    std::size_t ahead = 0;  // how far past the next result to send a helper may start a job
    bool stop = false;
    bool broken = false;  // a helper failed and could not leave a result for its job

    // Whether an earlier job still unfinished has the same identity as job `index`, or one not
    // read yet. Jobs before `next_send` have all finished.
    bool earlier_same_file_pending(std::size_t index) const {
        for (std::size_t j = next_send; j < index; ++j)
            if (!slots[j] && (!identity_known[j] || identities[j] == identities[index])) return true;
        return false;
    }
};

// The jobs of a pooled batch without its sending end, so that only the sending thread keeps
// the channel open.
struct PoolJobs {
    std::vector<std::string> jobs;
    std::string cache_dir;
    bool analyze_beats = false;
};

void pool_helper_loop(Pool& pool, const PoolJobs& batch, const AnalyzeJob& job, std::optional<std::size_t>& in_hand) {
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock lock(pool.mutex);
            pool.changed.wait(lock, [&] {
                return pool.stop || pool.next_job >= batch.jobs.size() || pool.next_job < pool.next_send + pool.ahead;
            });
            if (pool.stop || pool.next_job >= batch.jobs.size()) return;
            index = pool.next_job++;
            in_hand = index;
        }
        auto identity = read_file_identity(batch.jobs[index]);
        {
            std::unique_lock lock(pool.mutex);
            if (identity) pool.identities[index] = std::move(*identity);
            pool.identity_known[index] = true;
            pool.changed.notify_all();
            if (pool.identities[index])
                pool.changed.wait(lock, [&] { return pool.stop || !pool.earlier_same_file_pending(index); });
            if (pool.stop) return;
        }
        AnalysisResult result = run_job(job, batch.jobs[index], batch.cache_dir, batch.analyze_beats);
        {
            std::lock_guard lock(pool.mutex);
            pool.slots[index] = std::move(result);
            in_hand.reset();
        }
        pool.changed.notify_all();
    }
}

// A helper that fails outside its job (out of memory, say) still leaves a result for the job in
// hand, so the sending thread never waits for it; when not even that can be written, the pool
// is broken and the batch ends early.
void pool_helper(std::shared_ptr<Pool> pool, std::shared_ptr<const PoolJobs> batch, AnalyzeJob job) noexcept {
    std::optional<std::size_t> in_hand;
    std::string failure = "unknown error";
    try {
        pool_helper_loop(*pool, *batch, job, in_hand);
        return;
    } catch (const std::exception& e) {
        try {
            failure = e.what();
        } catch (...) {
        }
    } catch (...) {
    }
    try {
        std::lock_guard lock(pool->mutex);
        if (in_hand) {
            pool->identity_known[*in_hand] = true;
            if (!pool->slots[*in_hand]) {
                try {
                    pool->slots[*in_hand] = analysis_error_result(batch->jobs[*in_hand], std::move(failure));
                } catch (...) {
                    pool->broken = true;
                }
            }
        }
    } catch (...) {
        // The lock itself failed (it does not on this platform); nothing more can be done safely.
    }
    pool->changed.notify_all();
}

}  // namespace

std::size_t default_analysis_threads() {
    const unsigned n = std::thread::hardware_concurrency();
    return std::clamp<std::size_t>(n / 2, 1, 4);
}

void run_analysis_batch(AnalysisBatch batch, const AnalyzeJob& job, std::size_t threads) {
    if (threads <= 1 || batch.jobs.size() <= 1) {
        for (const std::string& path : batch.jobs) {
            // The interface is gone: nobody wants the rest.
            if (!batch.results.send(run_job(job, path, batch.cache_dir, batch.analyze_beats))) return;
        }
        return;
    }
    auto pool = std::make_shared<Pool>();
    pool->slots.resize(batch.jobs.size());
    pool->identities.resize(batch.jobs.size());
    pool->identity_known.resize(batch.jobs.size(), false);
    pool->ahead = 2 * threads;
    {
        auto jobs = std::make_shared<const PoolJobs>(PoolJobs{batch.jobs, batch.cache_dir, batch.analyze_beats});
        // Helpers may outlive this call by the job in hand; they hold no sender, so the
        // channel closes as soon as this thread lets go of its own.
        for (std::size_t t = 0; t < threads; ++t) std::thread(pool_helper, pool, jobs, job).detach();
    }
    for (std::size_t i = 0; i < batch.jobs.size(); ++i) {
        AnalysisResult result;
        {
            std::unique_lock lock(pool->mutex);
            pool->changed.wait(lock, [&] { return pool->slots[i].has_value() || pool->broken; });
            if (!pool->slots[i]) break;
            result = std::move(*pool->slots[i]);
            pool->slots[i].reset();
            pool->next_send = i + 1;
        }
        pool->changed.notify_all();
        if (!batch.results.send(std::move(result))) break;
    }
    {
        std::lock_guard lock(pool->mutex);
        pool->stop = true;
    }
    pool->changed.notify_all();
}

Receiver<AnalysisResult> spawn_analysis_worker(std::vector<std::string> jobs, bool analyze_beats,
                                               std::string cache_dir, AnalyzeJob job, std::size_t threads) {
    auto [tx, rx] = channel<AnalysisResult>();
    AnalysisBatch batch{std::move(tx), std::move(jobs), std::move(cache_dir), analyze_beats};
    try {
        std::thread([batch = std::move(batch), job = std::move(job), threads]() mutable {
            try {
                run_analysis_batch(std::move(batch), job, threads);
            } catch (...) {
                // Nothing leaves the worker; the closed channel ends the batch.
            }
        }).detach();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot start the analysis thread: %s\n", e.what());
        std::abort();
    }
    return std::move(rx);
}

}  // namespace qv
