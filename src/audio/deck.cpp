#include "audio/deck.h"

#include <algorithm>
#include <cmath>

namespace qv {

namespace {

// A sample more than 24 dB above full scale is in no recording: like a non-finite one it is a
// corrupt value, and it plays as silence. Letting it through would make the frame power
// overflow (1e20² is beyond the float range) and leave the loudness state and the auto gain
// not-a-number for the rest of the track.
constexpr float kMaxSampleMagnitude = 16.0f;

float usable(float s) noexcept { return std::fabs(s) <= kMaxSampleMagnitude ? s : 0.0f; }

}  // namespace

Deck::Deck(std::filesystem::path path_, PlayId play_id_, std::optional<float> bpm_, float ratio,
           std::optional<TimeSpan> duration_, std::unique_ptr<SampleSource> source)
    : path(std::move(path_)),
      bpm(bpm_),
      duration(duration_),
      play_id(play_id_),
      base_rate(ratio),
      rate(ratio),
      source_(std::move(source)) {}

std::optional<float> Deck::next_sample() noexcept {
    if (next_ == buffered_) {
        if (source_done_ || !source_) return std::nullopt;
        buffered_ = source_->read(buffer_);
        next_ = 0;
        if (buffered_ == 0) {
            source_done_ = true;
            return std::nullopt;
        }
    }
    // A corrupt frame must not poison the loudness state or reach the output.
    return usable(buffer_[next_++]);
}

bool Deck::read_frame(StereoFrame& into) noexcept {
    if (buffered_ - next_ >= 2) {
        // Both samples are at hand: the common case, without the per-sample refill checks.
        const float l = buffer_[next_];
        const float r = buffer_[next_ + 1];
        next_ += 2;
        into = {usable(l), usable(r)};
        return true;
    }
    auto left = next_sample();
    if (!left) return false;
    auto right = next_sample();
    into = {*left, right ? *right : *left};
    return true;
}

// Where a deck's reading stands, copied into locals for a run so that it stays in registers.
struct Deck::Reader {
    double frac;
    StereoFrame prev;
    StereoFrame cur;
    bool primed;
    bool ended;
    std::size_t next;  // read position in `buffer_`
    std::size_t have;  // samples in `buffer_`
};

[[gnu::always_inline]] inline bool Deck::read_frame(Reader& r, StereoFrame& into) noexcept {
    if (r.have - r.next >= 2) {
        // Both samples are at hand: the common case, without the per-sample refill checks.
        const float left = buffer_[r.next];
        const float right = buffer_[r.next + 1];
        r.next += 2;
        into = {usable(left), usable(right)};
        return true;
    }
    next_ = r.next;
    buffered_ = r.have;
    StereoFrame got;
    const bool ok = read_frame(got);
    r.next = next_;
    r.have = buffered_;
    if (ok) into = got;
    return ok;
}

// Reads and interpolates up to `n` frames into `out`, before any gain; stops at the first
// frame there is none of. Counts the frames made in the position counters.
std::size_t Deck::interpolate(StereoFrame* out, std::size_t n) noexcept {
    Reader r{frac, prev, cur, primed, ended, next_, buffered_};
    const double step = static_cast<double>(rate);
    std::size_t i = 0;
    for (; i < n; ++i) {
        if (!r.primed) {
            if (!read_frame(r, r.prev)) break;
            if (!read_frame(r, r.cur)) {
                r.ended = true;
                r.cur = r.prev;
            }
        }
        bool none = false;
        while (r.frac >= 1.0) {
            if (r.ended) {
                none = true;
                break;
            }
            r.frac -= 1.0;
            r.prev = r.cur;
            if (!read_frame(r, r.cur)) r.ended = true;
        }
        if (none) break;
        const auto f = static_cast<float>(r.frac);
        out[i] = {r.prev.left + (r.cur.left - r.prev.left) * f, r.prev.right + (r.cur.right - r.prev.right) * f};
        r.primed = true;
        r.frac += step;
    }
    frac = r.frac;
    prev = r.prev;
    cur = r.cur;
    primed = r.primed;
    ended = r.ended;
    next_ = r.next;
    buffered_ = r.have;

    const double offset_step = (static_cast<double>(rate) - static_cast<double>(base_rate)) / kMixRate;
    double offset = time_offset;
    if (offset_step == 0.0) {
        // At the rate the deck was opened with: one addition of zero does what any number of them do.
        if (i > 0) offset += offset_step;
    } else {
        for (std::size_t j = 0; j < i; ++j) offset += offset_step;
    }
    time_offset = offset;
    frames += i;
    frames_since_start += i;
    return i;
}

namespace {

// The loudness and auto gain of one frame: the level and the slow power follow the frame's
// power, the gain glides toward its target, and the frame leaves with the new gain.
struct Loudness {
    float level;
    float slow_power;
    float gain;

    [[gnu::always_inline]] StereoFrame apply(StereoFrame f, bool auto_gain) noexcept {
        const float p = (f.left * f.left + f.right * f.right) * 0.5f;
        level += (p - level) / 11'025.0f;
        slow_power += (p - slow_power) * 0.00002f;
        float target = 1.0f;
        if (auto_gain) target = std::clamp(0.13f / std::sqrt(std::max(slow_power, 0.0001f)), 0.35f, 2.5f);
        gain += (target - gain) * 0.00001f;
        return StereoFrame{f.left * gain, f.right * gain};
    }
};

}  // namespace

std::optional<StereoFrame> Deck::next_frame(bool auto_gain) noexcept {
    StereoFrame f;
    if (interpolate(&f, 1) == 0) return std::nullopt;
    Loudness l{level, slow_power, gain};
    f = l.apply(f, auto_gain);
    level = l.level;
    slow_power = l.slow_power;
    gain = l.gain;
    return f;
}

std::size_t Deck::render(StereoFrame* out, std::size_t n, bool auto_gain, const LevelWatch& watch) noexcept {
    const std::size_t made = interpolate(out, n);
    // The loudness of each frame follows the frames before it, so it is worked out in order
    // after the reading; the watch looks at the level that the frame before left.
    Loudness l{level, slow_power, gain};
    switch (watch.mode) {
        case LevelWatch::Mode::None:
            for (std::size_t i = 0; i < made; ++i) out[i] = l.apply(out[i], auto_gain);
            break;
        case LevelWatch::Mode::Before: {
            float peak = peak_level;
            for (std::size_t i = 0; i < made; ++i) {
                peak = std::max(peak, l.level);
                out[i] = l.apply(out[i], auto_gain);
            }
            peak_level = peak;
            if (made > 0) quiet_frames = 0;
            break;
        }
        case LevelWatch::Mode::Inside: {
            const float threshold = peak_level * watch.factor;
            const bool loud_before = peak_level > 0.000001f;
            std::uint64_t quiet = quiet_frames;
            for (std::size_t i = 0; i < made; ++i) {
                quiet = (loud_before && l.level < threshold) ? quiet + 1 : 0;
                out[i] = l.apply(out[i], auto_gain);
            }
            quiet_frames = quiet;
            break;
        }
    }
    level = l.level;
    slow_power = l.slow_power;
    gain = l.gain;
    return made;
}

double Deck::position_secs() const noexcept {
    double secs = static_cast<double>(base_rate) * static_cast<double>(frames) / kMixRate + time_offset;
    return std::max(0.0, secs);
}

std::optional<float> Deck::remaining_time() const noexcept {
    if (!duration) return std::nullopt;
    double left = duration->as_secs_f64() - position_secs();
    if (!(left > 0.0)) left = 0.0;
    return static_cast<float>(left / static_cast<double>(rate));
}

void Deck::restart_at(TimeSpan p) noexcept {
    const double secs = p.as_secs_f64();
    const double f = secs / static_cast<double>(base_rate) * kMixRate;
    if (!(f > 0.0)) {
        frames = 0;
    } else if (f >= 18446744073709551616.0) {
        frames = UINT64_MAX;
    } else {
        frames = static_cast<std::uint64_t>(f);
    }
    time_offset = secs - static_cast<double>(frames) * static_cast<double>(base_rate) / kMixRate;
    primed = false;
    frac = 0.0;
    ended = false;
    level = 0.0f;
    peak_level = 0.0f;
    quiet_frames = 0;
    frames_since_start = 0;
}

void Deck::replace_source(std::unique_ptr<SampleSource> source) noexcept {
    source_ = std::move(source);
    buffered_ = next_ = 0;
    source_done_ = false;
}

std::expected<Deck, std::string> open_deck(AudioLayers& layers, const std::filesystem::path& path, PlayId play_id,
                                           std::optional<float> bpm, float ratio) {
    auto track = layers.open_track(path);
    if (!track) return std::unexpected(track.error());
    auto duration = (*track)->duration();
    return Deck(path, play_id, bpm, ratio, duration, std::move(*track));
}

}  // namespace qv
