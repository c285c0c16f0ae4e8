/*
 * Packs tracks into a single byte string and reads them back, and takes and compares snapshots of
 * the library and queue paths. A packed record is a 16-bit set of flags followed by only the
 * fields whose bits are set, with no record length and no padding. Writer and readers therefore
 * have to agree on field order and types. Snapshots hold paths only; other changes to a track show
 * up in a comparison through the revision number passed in by the caller.
 */
#include "library/track.h"

#include "common/path_identity.h"
#include "platform/app_files.h"

#include <cstring>

namespace qv {

namespace {

// Which fields a packed record holds, in the order they follow the flags.
enum StoredField : std::uint16_t {
    kPath = 1 << 0,
    kArtist = 1 << 1,
    kTitle = 1 << 2,
    kAlbum = 1 << 3,
    kGenre = 1 << 4,
    kYear = 1 << 5,
    kTrackNumber = 1 << 6,
    kDuration = 1 << 7,
    kBpm = 1 << 8,
    kSourceBpm = 1 << 9,
};

void put_raw(std::string& out, const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); }

// Seven bits per byte, lowest first, with the top bit set while more bytes follow: 300 is written
// as AC 02, and values below 128 take one byte.
void put_varint(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

void put_text(std::string& out, const std::string& text) {
    put_varint(out, text.size());
    out += text;
}

// Reads what `push_back` wrote; the bytes are always its own.
class Unpacker {
public:
    // `at` is the caller's own offset, held by reference, so each read moves the cursor that
    // created this object.
    Unpacker(std::string_view bytes, std::size_t& at) : b_(bytes), at_(at) {}
    template <class T>
    T raw() {
        T v;
        // Fields lie at arbitrary offsets in the block, so the value is copied out; reading
        // through a cast pointer could be misaligned.
        std::memcpy(&v, b_.data() + at_, sizeof v);
        at_ += sizeof v;
        return v;
    }
    std::uint64_t varint() {
        std::uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            const auto byte = static_cast<unsigned char>(b_[at_++]);
            v |= std::uint64_t{byte & 0x7Fu} << shift;
            if (byte < 0x80) return v;
        }
    }
    // The view points into the packed block; nothing is copied until the caller assigns it.
    std::string_view text() {
        const auto n = static_cast<std::size_t>(varint());
        const std::string_view t = b_.substr(at_, n);
        at_ += n;
        return t;
    }

private:
    std::string_view b_;
    std::size_t& at_;
};

}  // namespace

void StoredTracks::reserve(std::size_t bytes) {
    bytes_.reserve(bytes);
    // Only the free part behind the existing records is passed on.
    platform::populate_for_writing(bytes_.data() + bytes_.size(), bytes_.capacity() - bytes_.size());
}

// The order of the writes below is the record format: `Cursor::next` and `Cursor::next_path` must
// read the same fields in the same order with the same types. A new stored field needs a flag and
// a matching step in all three. Appending may move the block, which leaves existing cursors and
// the paths they returned dangling.
void StoredTracks::push_back(const Track& t) {
    std::uint16_t flags = 0;
    if (!t.path.empty()) flags |= kPath;
    if (!t.artist.empty()) flags |= kArtist;
    if (!t.title.empty()) flags |= kTitle;
    if (!t.album.empty()) flags |= kAlbum;
    if (!t.genre.empty()) flags |= kGenre;
    // The bit records that a value is present, not that it is nonzero, so a year of 0 survives the
    // round trip.
    if (t.year) flags |= kYear;
    if (t.track_number) flags |= kTrackNumber;
    if (t.duration) flags |= kDuration;
    if (t.bpm) flags |= kBpm;
    if (t.source_bpm) flags |= kSourceBpm;
    put_raw(bytes_, &flags, sizeof flags);
    if (flags & kPath) put_text(bytes_, t.path);
    if (flags & kArtist) put_text(bytes_, t.artist);
    if (flags & kTitle) put_text(bytes_, t.title);
    if (flags & kAlbum) put_text(bytes_, t.album);
    if (flags & kGenre) put_text(bytes_, t.genre);
    if (flags & kYear) put_raw(bytes_, &*t.year, sizeof *t.year);
    if (flags & kTrackNumber) put_raw(bytes_, &*t.track_number, sizeof *t.track_number);
    if (flags & kDuration) {
        put_varint(bytes_, t.duration->secs);
        put_varint(bytes_, t.duration->nanos);
    }
    if (flags & kBpm) put_raw(bytes_, &*t.bpm, sizeof *t.bpm);
    if (flags & kSourceBpm) put_raw(bytes_, &*t.source_bpm, sizeof *t.source_bpm);
    ++count_;
}

bool StoredTracks::Cursor::next(Track& out) {
    if (at_ >= bytes_.size()) return false;
    Unpacker u(bytes_, at_);
    const auto flags = u.raw<std::uint16_t>();
    // A field that was not stored is cleared, so one `Track` can be reused for a whole walk
    // without keeping text from the record before; `assign` can reuse the string's memory.
    const auto text = [&](std::uint16_t bit, std::string& field) {
        if (flags & bit) field.assign(u.text());
        else field.clear();
    };
    text(kPath, out.path);
    text(kArtist, out.artist);
    text(kTitle, out.title);
    text(kAlbum, out.album);
    text(kGenre, out.genre);
    out.year = (flags & kYear) ? std::optional(u.raw<std::int32_t>()) : std::nullopt;
    out.track_number = (flags & kTrackNumber) ? std::optional(u.raw<std::uint32_t>()) : std::nullopt;
    if (flags & kDuration) {
        const std::uint64_t secs = u.varint();
        out.duration = TimeSpan{secs, static_cast<std::uint32_t>(u.varint())};
    } else {
        out.duration.reset();
    }
    out.bpm = (flags & kBpm) ? std::optional(u.raw<float>()) : std::nullopt;
    out.source_bpm = (flags & kSourceBpm) ? std::optional(u.raw<float>()) : std::nullopt;
    return true;
}

// Has to step over every stored field after the path, because a record does not say where it ends.
// A skipped read would make the next call take field bytes for flags.
std::optional<std::string_view> StoredTracks::Cursor::next_path() {
    if (at_ >= bytes_.size()) return std::nullopt;
    Unpacker u(bytes_, at_);
    const auto flags = u.raw<std::uint16_t>();
    // A record without a path gives an empty view, which differs from the none returned at the
    // end.
    const std::string_view path = (flags & kPath) ? u.text() : std::string_view{};
    for (std::uint16_t bit : {kArtist, kTitle, kAlbum, kGenre})
        if (flags & bit) u.text();
    if (flags & kYear) u.raw<std::int32_t>();
    if (flags & kTrackNumber) u.raw<std::uint32_t>();
    if (flags & kDuration) {
        u.varint();
        u.varint();
    }
    if (flags & kBpm) u.raw<float>();
    if (flags & kSourceBpm) u.raw<float>();
    return path;
}

std::vector<Track> StoredTracks::to_vector() const {
    // `count_` grows by one with each packed record, so every element here has a record to fill
    // it.
    std::vector<Track> out(count_);
    Cursor c(*this);
    for (Track& t : out) c.next(t);
    return out;
}

void PathList::reserve(std::size_t count, std::size_t bytes) {
    ends_.reserve(count);
    text_.reserve(bytes);
    platform::populate_for_writing(ends_.data(), ends_.capacity() * sizeof(std::size_t));
    platform::populate_for_writing(text_.data(), text_.capacity());
}

std::vector<std::string> PathList::to_vector() const {
    std::vector<std::string> out;
    out.reserve(size());
    for (std::size_t i = 0; i < size(); ++i) out.emplace_back((*this)[i]);
    return out;
}

SavedListsSnapshot take_saved_lists_snapshot(std::span<const Track> library, std::span<const std::string> queue,
                                             std::uint64_t revision) {
    // The path lengths are added up first so that each list gets its full room in one reservation
    // and does not regrow while it is filled.
    SavedListsSnapshot s;
    std::size_t bytes = 0;
    for (const Track& t : library) bytes += t.path.size();
    s.tracks.reserve(library.size(), bytes);
    for (const Track& t : library) s.tracks.push_back(t.path);
    bytes = 0;
    for (const std::string& p : queue) bytes += p.size();
    s.queue.reserve(queue.size(), bytes);
    for (const std::string& p : queue) s.queue.push_back(p);
    s.revision = revision;
    return s;
}

bool saved_lists_snapshot_eq(const SavedListsSnapshot& a, const SavedListsSnapshot& b) {
    // Equal sizes are required before the loops, which index both sides with the same `i`. The
    // revision is compared first because it can settle the answer without reading a path.
    if (a.revision != b.revision || a.tracks.size() != b.tracks.size() || a.queue.size() != b.queue.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.tracks.size(); ++i) {
        if (!paths_equal(a.tracks[i], b.tracks[i])) return false;
    }
    for (std::size_t i = 0; i < a.queue.size(); ++i) {
        if (!paths_equal(a.queue[i], b.queue[i])) return false;
    }
    return true;
}

// Must stay in step with `take_saved_lists_snapshot` and `saved_lists_snapshot_eq`: something
// added to the snapshot but not compared here would let a change go unnoticed.
bool lists_match_snapshot(std::span<const Track> library, std::span<const std::string> queue, std::uint64_t revision,
                          const SavedListsSnapshot& snapshot) {
    if (revision != snapshot.revision || library.size() != snapshot.tracks.size() ||
        queue.size() != snapshot.queue.size()) {
        return false;
    }
    for (std::size_t i = 0; i < library.size(); ++i) {
        if (!paths_equal(library[i].path, snapshot.tracks[i])) return false;
    }
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (!paths_equal(queue[i], snapshot.queue[i])) return false;
    }
    return true;
}

}  // namespace qv
