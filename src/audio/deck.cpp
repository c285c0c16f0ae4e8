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

std::optional<StereoFrame> Deck::next_frame(bool auto_gain) noexcept {
    if (!primed) {
        if (!read_frame(prev)) return std::nullopt;
        if (!read_frame(cur)) {
            ended = true;
            cur = prev;
        }
    }
    while (frac >= 1.0) {
        if (ended) return std::nullopt;
        frac -= 1.0;
        prev = cur;
        if (!read_frame(cur)) ended = true;
    }
    const auto f = static_cast<float>(frac);
    const float left = prev.left + (cur.left - prev.left) * f;
    const float right = prev.right + (cur.right - prev.right) * f;
    primed = true;

    frac += static_cast<double>(rate);
    time_offset += (static_cast<double>(rate) - static_cast<double>(base_rate)) / kMixRate;
    frames += 1;
    frames_since_start += 1;

    const float p = (left * left + right * right) * 0.5f;
    level += (p - level) / 11'025.0f;
    slow_power += (p - slow_power) * 0.00002f;

    float target = 1.0f;
    if (auto_gain) target = std::clamp(0.13f / std::sqrt(std::max(slow_power, 0.0001f)), 0.35f, 2.5f);
    gain += (target - gain) * 0.00001f;
    return StereoFrame{left * gain, right * gain};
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
