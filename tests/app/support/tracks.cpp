/*
 * Builds library tracks and steady beat maps in memory; the path is only text here and no file is
 * opened.
 */
#include "app/support/tracks.h"

#include <filesystem>

namespace qv::testing {

Track make_track(const std::string& path, std::optional<float> bpm, std::string title) {
    Track t;
    t.path = path;
    t.title = title.empty() ? std::filesystem::path(path).stem().string() : title;
    t.bpm = bpm;
    if (bpm) t.beat_map = make_beat_map(*bpm);
    return t;
}

std::shared_ptr<const BeatMap> make_beat_map(float bpm) {
    auto map = std::make_shared<BeatMap>();
    map->bpm = bpm;
    map->confidence = 0.9f;
    // At 120 BPM the beats lie 0.5 s apart, from 0.1 s to 7.6 s.
    for (int i = 0; i < 16; ++i) map->times.push_back(0.1 + i * 60.0 / bpm);
    return map;
}

}  // namespace qv::testing
