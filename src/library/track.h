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
#include <string_view>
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

// Tracks as music-library.json stores them (the stored fields only), packed into one block of
// bytes: a record takes about the bytes of its non-empty fields, so no file of many small
// records takes memory out of proportion to its size. Read back front to back.
class StoredTracks {
public:
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    // Room for `bytes` of packed records, paged in at once.
    void reserve(std::size_t bytes);
    void push_back(const Track& track);

    // The records in order: `next` fills the stored fields of `out` (the other fields are left
    // as they are) and is false after the last; `next_path` gives only the path.
    class Cursor {
    public:
        explicit Cursor(const StoredTracks& tracks) : bytes_(tracks.bytes_) {}
        bool next(Track& out);
        std::optional<std::string_view> next_path();

    private:
        std::string_view bytes_;
        std::size_t at_ = 0;
    };
    Cursor cursor() const { return Cursor(*this); }
    // Every record as a `Track`.
    std::vector<Track> to_vector() const;

private:
    std::string bytes_;
    std::size_t count_ = 0;
};

struct SavedLists {
    StoredTracks tracks;
    std::vector<std::string> queue;
};

// Paths kept as one block of text: a snapshot of a hundred thousand paths is two allocations,
// not one per path.
class PathList {
public:
    std::size_t size() const { return ends_.size(); }
    std::string_view operator[](std::size_t i) const {
        const std::size_t from = i ? ends_[i - 1] : 0;
        return std::string_view(text_).substr(from, ends_[i] - from);
    }
    // Room for `count` paths of `bytes` in all, paged in at once.
    void reserve(std::size_t count, std::size_t bytes);
    void push_back(std::string_view path) {
        text_ += path;
        ends_.push_back(text_.size());
    }
    std::vector<std::string> to_vector() const;

private:
    std::string text_;
    std::vector<std::size_t> ends_;
};

struct SavedListsSnapshot {
    PathList tracks;  // library paths in library order
    PathList queue;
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
