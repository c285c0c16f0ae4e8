#pragma once
// The JSON form of a beat map: an object {"bpm","confidence","times"} written without white
// space; read from an object (keys in any order, others skipped, each of the three exactly
// once) or from an array of the three values in field order.

#include <cstddef>
#include <optional>

#include "beats/beat_map.h"
#include "common/json.h"

namespace qv {

void write_beat_map_json(JsonWriter& w, const BeatMap& map);

// Reads one beat map; a failure is recorded in `r` ("struct BeatMap"). Reading stops as soon
// as the times list grows past `max_times` values.
BeatMap read_beat_map_json(JsonReader& r, std::size_t max_times = kMaxBeats);

}  // namespace qv
