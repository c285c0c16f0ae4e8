#pragma once
// `Track`, one library entry; `SavedLists`, the content of music-library.json; and
// `SavedListsSnapshot`, what the once-a-second change check compares.

#include "common/time_span.h"
#include "platform/id3_tag.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qv {

struct BeatMap;

// Where a track's cover picture lies in its file, noted when its tag was read. The bytes are
// read only when a deck card shows the picture, and only while the file's size and
// modification time are still the noted ones.
struct CoverArtRef {
    platform::Id3PictureRef picture;
    std::uint64_t file_size = 0;
    std::int64_t modified_ns = 0;

    bool operator==(const CoverArtRef&) const = default;
};

struct Track {
    // Stored in music-library.json, in this order.
    std::string path;  // absolute; the track's identity
    std::string artist;
    std::string title;
    std::string album;
    std::string genre;
    std::optional<std::int32_t> year;
    std::optional<std::uint32_t> track_number;
    std::optional<TimeSpan> duration;
    std::optional<float> bpm;
    std::optional<float> source_bpm;
    // Memory only.
    std::vector<float> waveform;  // 640 peaks 0..1; empty = not analysed yet
    std::optional<CoverArtRef> cover_art;
    std::shared_ptr<const BeatMap> beat_map;
    bool missing = false;
};

struct SavedLists {
    std::vector<Track> tracks;
    std::vector<std::string> queue;
};

struct SavedListsSnapshot {
    std::vector<std::string> tracks;  // library paths in library order
    std::vector<std::string> queue;
    std::uint64_t revision = 0;
};

SavedListsSnapshot take_saved_lists_snapshot(std::span<const Track> library, std::span<const std::string> queue,
                                             std::uint64_t revision);
// Same lengths, pairwise equal paths (component equality) in order, equal revisions.
bool saved_lists_snapshot_eq(const SavedListsSnapshot& a, const SavedListsSnapshot& b);

// The same answer as comparing a fresh snapshot of these lists with `snapshot`, without the copy.
bool lists_match_snapshot(std::span<const Track> library, std::span<const std::string> queue, std::uint64_t revision,
                          const SavedListsSnapshot& snapshot);

}  // namespace qv
