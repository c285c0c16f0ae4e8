/*
 * Writes a beat map as a JSON object and reads one back through the shared record reader. Errors
 * are kept in the reader, so a map returned after a failure may be partly filled and the caller
 * has to check the reader.
 */
#include "beats/beat_map_json.h"

#include <array>
#include <string>
#include <string_view>

namespace qv {

namespace {

constexpr std::string_view kStruct = "struct BeatMap";
// The switch in read_beat_map_json relies on this order: index 0 is the tempo, 1 the confidence
// and 2 the times.
constexpr std::array<std::string_view, 3> kFields = {"bpm", "confidence", "times"};

}  // namespace

void write_beat_map_json(JsonWriter& w, const BeatMap& map) {
    w.begin_object();
    w.key("bpm");
    w.f32(map.bpm);
    w.key("confidence");
    w.f32(map.confidence);
    w.key("times");
    w.begin_array();
    for (double t : map.times) w.f64(t);
    w.end_array();
    w.end_object();
}

BeatMap read_beat_map_json(JsonReader& r, std::size_t max_times) {
    BeatMap map;
    const std::uint64_t seen = read_json_record(r, kStruct, kFields, true, [&](std::size_t field) {
        switch (field) {
            case 0: map.bpm = r.read_f32("f32"); break;
            case 1: map.confidence = r.read_f32("f32"); break;
            case 2:
                if (!r.begin_array("a sequence")) break;
                while (r.next_element()) {
                    // Tested before the value is read, so the list never exceeds the limit.
                    if (map.times.size() >= max_times) {
                        r.fail("too many beat times");
                        break;
                    }
                    map.times.push_back(r.read_f64("f64"));
                }
                break;
        }
    });
    fail_missing_field(r, kStruct, kFields, seen);
    return map;
}

}  // namespace qv
