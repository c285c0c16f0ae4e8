#pragma once
// One opened track inside the mix: reads its decoded samples, plays them at a fractional speed
// by linear interpolation, keeps its position in the track's own time and levels its loudness.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audio/audio_layers.h"
#include "audio/engine_messages.h"
#include "common/time_span.h"

namespace qv {

inline constexpr double kMixRate = 44'100.0;

struct StereoFrame {
    float left = 0.0f;
    float right = 0.0f;
};

// The volume-drop watch that the renderer keeps on the playing deck before each of its frames,
// applied inside `Deck::render` for a run of frames that all lie on one side of the search
// window's start. The run must end before a drop that would start the next deck.
struct LevelWatch {
    enum class Mode {
        None,    // the deck is not watched (the outgoing deck, or no duration)
        Before,  // before the window: the loudest level rises, nothing counts as quiet
        Inside,  // inside the window: frames below the threshold are counted
    };
    Mode mode = Mode::None;
    float factor = 0.0f;  // 10^(−drop_db ÷ 10)
};

class Deck {
public:
    Deck(std::filesystem::path path, PlayId play_id, std::optional<float> bpm, float ratio,
         std::optional<TimeSpan> duration, std::unique_ptr<SampleSource> source);

    // The next output frame, or none once the track has run out.
    std::optional<StereoFrame> next_frame(bool auto_gain) noexcept;

    // Up to `n` frames into `out`, exactly as `n` calls of `next_frame` would give them, with the
    // volume-drop watch applied before each frame. Stops at the first frame `next_frame` would
    // not give (which a later call still does not give). Returns how many frames were made.
    std::size_t render(StereoFrame* out, std::size_t n, bool auto_gain, const LevelWatch& watch) noexcept;

    // Seconds of the file consumed, whatever the rate was along the way.
    TimeSpan position() const noexcept { return TimeSpan::from_secs_f64(position_secs()); }
    double position_secs() const noexcept;
    // Real time left at the current speed; none without a duration.
    std::optional<float> remaining_time() const noexcept;

    // Puts the deck's counters where a freshly opened deck at `p` would have them.
    void restart_at(TimeSpan p) noexcept;
    void replace_source(std::unique_ptr<SampleSource> source) noexcept;

    std::filesystem::path path;
    std::optional<float> bpm;
    std::optional<TimeSpan> duration;
    PlayId play_id = 0;
    std::uint64_t frames = 0;
    std::optional<SharedBeatMap> beat_map;
    double frac = 0.0;
    double time_offset = 0.0;
    std::uint64_t quiet_frames = 0;
    std::uint64_t frames_since_start = 0;
    bool primed = false;
    StereoFrame prev;
    StereoFrame cur;
    float base_rate = 1.0f;
    float rate = 1.0f;
    float slow_power = 0.01f;
    float gain = 1.0f;
    float level = 0.0f;
    float peak_level = 0.0f;
    bool ended = false;
    // Where the phase lock last found this deck in its beat map; only speeds up the lookup.
    std::size_t beat_hint = 0;

private:
    std::optional<float> next_sample() noexcept;
    bool read_frame(StereoFrame& into) noexcept;
    struct Reader;
    bool read_frame(Reader& r, StereoFrame& into) noexcept;
    std::size_t interpolate(StereoFrame* out, std::size_t n) noexcept;

    std::unique_ptr<SampleSource> source_;
    // Samples are fetched from the source a buffer at a time so the per-frame path stays cheap.
    std::array<float, 1024> buffer_{};
    std::size_t buffered_ = 0;
    std::size_t next_ = 0;
    bool source_done_ = false;
};

// Opens `path` through the layers' decoder, at speed ratio `ratio`.
std::expected<Deck, std::string> open_deck(AudioLayers& layers, const std::filesystem::path& path, PlayId play_id,
                                           std::optional<float> bpm, float ratio);

}  // namespace qv
