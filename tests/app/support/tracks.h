#pragma once
// Library tracks for tests, without a file behind them.

#include <memory>
#include <optional>
#include <string>

#include "beats/beat_map.h"
#include "library/track.h"

namespace qv::testing {

// A track of `path`, titled `title` (else its file name without the extension), with a beat map
// of a steady `bpm` when one is given.
Track make_track(const std::string& path, std::optional<float> bpm = std::nullopt, std::string title = {});
std::shared_ptr<const BeatMap> make_beat_map(float bpm);

}  // namespace qv::testing
