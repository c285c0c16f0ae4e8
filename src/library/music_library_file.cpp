#include "library/music_library_file.h"

#include "common/json.h"
#include "platform/app_files.h"
#include "platform/local_time.h"
#include "platform/safe_replace.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace qv {

namespace {

// A 100,000-track library is about 40 MB; anything far beyond is not a file we wrote.
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;

constexpr std::string_view kListsStruct = "struct SavedLists";
constexpr std::string_view kTrackStruct = "struct Track";
constexpr std::string_view kDurationStruct = "struct Duration";
constexpr std::string_view kListsFields[] = {"tracks", "queue"};
constexpr std::string_view kTrackFields[] = {"path", "artist",       "title",    "album", "genre",
                                             "year", "track_number", "duration", "bpm",   "source_bpm"};
constexpr std::string_view kDurationFields[] = {"secs", "nanos"};

std::optional<TimeSpan> read_duration(JsonReader& r) {
    if (r.take_null()) return std::nullopt;
    std::uint64_t secs = 0;
    std::uint32_t nanos = 0;
    std::uint64_t seen = read_json_record(r, kDurationStruct, kDurationFields, true, [&](std::size_t i) {
        if (i == 0) secs = r.read_integer<std::uint64_t>("u64");
        else nanos = r.read_integer<std::uint32_t>("u32");
    });
    if (r.failed()) return std::nullopt;
    fail_missing_field(r, kDurationStruct, kDurationFields, seen);
    std::uint64_t carry = nanos / TimeSpan::kNanosPerSec;
    if (secs > UINT64_MAX - carry) {
        r.fail("overflow deserializing Duration");
        return std::nullopt;
    }
    return TimeSpan{secs + carry, nanos % TimeSpan::kNanosPerSec};
}

std::optional<float> read_optional_bpm(JsonReader& r) {
    if (r.take_null()) return std::nullopt;
    // The field takes any JSON number: 1e39 and 1e400 read as infinity, and no tempo is better
    // than an infinite one.
    float v = r.read_f32("f32", /*beyond_double_is_infinite=*/true);
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// A path with a NUL character names no file and could never be saved again.
std::string read_path(JsonReader& r) {
    std::string path = r.read_string("a string");
    if (path.find('\0') != std::string::npos) r.fail("invalid value: a path with a NUL character, expected a path");
    return path;
}

// Into `t`, whose strings keep their memory from one record to the next.
void read_track(JsonReader& r, Track& t) {
    t.path.clear();
    t.artist.clear();
    t.title.clear();
    t.album.clear();
    t.genre.clear();
    t.year.reset();
    t.track_number.reset();
    t.duration.reset();
    t.bpm.reset();
    t.source_bpm.reset();
    read_json_record(r, kTrackStruct, kTrackFields, true, [&](std::size_t i) {
        switch (i) {
            case 0:
                r.read_string_into(t.path, "a string");
                if (t.path.find('\0') != std::string::npos) r.fail("invalid value: a path with a NUL character, expected a path");
                break;
            case 1: r.read_string_into(t.artist, "a string"); break;
            case 2: r.read_string_into(t.title, "a string"); break;
            case 3: r.read_string_into(t.album, "a string"); break;
            case 4: r.read_string_into(t.genre, "a string"); break;
            case 5:
                if (!r.take_null()) t.year = r.read_integer<std::int32_t>("i32");
                break;
            case 6:
                if (!r.take_null()) t.track_number = r.read_integer<std::uint32_t>("u32");
                break;
            case 7: t.duration = read_duration(r); break;
            case 8: t.bpm = read_optional_bpm(r); break;
            case 9: t.source_bpm = read_optional_bpm(r); break;
        }
    });
}

std::expected<SavedLists, std::string> read_lists(JsonReader& r, std::size_t size_hint) {
    SavedLists lists;
    Track track;
    read_json_record(r, kListsStruct, kListsFields, true, [&](std::size_t i) {
        if (!r.begin_array("a sequence")) return;
        if (i == 0) {
            // The packed records take some two fifths of the text they come from, or less.
            lists.tracks.reserve(size_hint / 5 * 2);
            while (r.next_element()) {
                read_track(r, track);
                if (r.failed()) break;
                lists.tracks.push_back(track);
            }
        } else {
            while (r.next_element()) lists.queue.push_back(read_path(r));
        }
    });
    r.finish();
    if (r.failed()) return std::unexpected(r.error());
    return lists;
}

// The library file as the JSON reader pulls it, a window at a time.
class FileSource final : public JsonSource {
public:
    explicit FileSource(platform::FileReader& file) : file_(file) {}
    std::expected<std::size_t, std::string> read(char* into, std::size_t n) override {
        return file_.read(std::span(into, n));
    }

private:
    platform::FileReader& file_;
};

std::string save_failed(std::string_view error) { return "曲一覧／QUEUEを保存できません：" + std::string(error); }

}  // namespace

std::string music_library_path() { return platform::path_next_to_executable(kMusicLibraryFile); }

std::string unreadable_library_backup_path(const std::string& path) { return path + ".bak"; }

std::expected<void, std::string> keep_unreadable_library(const std::string& path) {
    // "<path>.bak" first; when that is taken (by an earlier unreadable file, say), a name with
    // the date and time, then with a count, so nothing kept before is ever replaced.
    char stamp[32] = "";
    if (const auto local = platform::local_time(std::time(nullptr)))
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &*local);
    for (int n = 0; n < 100; ++n) {
        std::string aside = unreadable_library_backup_path(path);
        if (n > 0) {
            aside = path + '.' + stamp;
            if (n > 1) aside.append("-").append(std::to_string(n));
            aside += ".bak";
        }
        auto kept = platform::keep_file_aside(path, aside);
        if (!kept) return std::unexpected(kept.error());
        if (*kept != platform::KeptAside::name_taken) return {};
    }
    return std::unexpected(platform::os_error_text(EEXIST));
}

std::expected<SavedLists, std::string> parse_saved_lists(std::string_view text) {
    JsonReader r(text);
    return read_lists(r, text.size());
}

std::expected<SavedLists, ReadSavedListsError> read_saved_lists(const std::string& path) {
    // Read in pieces as it is parsed: the text of a large library is never held whole, and a
    // file that another program cuts short during the read gives a reading error.
    auto file = platform::FileReader::open(path, kMaxFileBytes);
    if (!file) return std::unexpected(ReadSavedListsError{file.error().not_found, file.error().text});
    FileSource source(*file);
    JsonReader r(source);
    auto lists = read_lists(r, static_cast<std::size_t>(file->size()));
    if (!lists) return std::unexpected(ReadSavedListsError{false, lists.error()});
    return std::move(*lists);
}

namespace {

constexpr std::string_view kBadPath = "path contains invalid UTF-8 characters";
constexpr std::string_view kBadText = "text contains invalid UTF-8 characters";

// Texts that cannot be written as JSON, checked before anything is written.
std::optional<std::string_view> unwritable_text(std::span<const Track> library, std::span<const std::string> queue) {
    for (const Track& t : library) {
        if (!is_valid_utf8(t.path)) return kBadPath;
    }
    for (const std::string& p : queue) {
        if (!is_valid_utf8(p)) return kBadPath;
    }
    for (const Track& t : library) {
        if (!is_valid_utf8(t.artist) || !is_valid_utf8(t.title) || !is_valid_utf8(t.album) ||
            !is_valid_utf8(t.genre)) {
            return kBadText;
        }
    }
    return std::nullopt;
}

// Emits the whole document; `piece_done` may take the text written so far after each track.
template <class PieceDone>
void emit_saved_lists(JsonWriter& w, std::span<const Track> library, std::span<const std::string> queue,
                      PieceDone&& piece_done) {
    w.begin_object();
    w.key("tracks");
    w.begin_array();
    for (const Track& t : library) {
        w.begin_object();
        w.key("path");
        w.string(t.path);
        w.key("artist");
        w.string(t.artist);
        w.key("title");
        w.string(t.title);
        w.key("album");
        w.string(t.album);
        w.key("genre");
        w.string(t.genre);
        w.key("year");
        if (t.year) w.integer(*t.year); else w.null();
        w.key("track_number");
        if (t.track_number) w.unsigned_integer(*t.track_number); else w.null();
        w.key("duration");
        if (t.duration) {
            w.begin_object();
            w.key("secs");
            w.unsigned_integer(t.duration->secs);
            w.key("nanos");
            w.unsigned_integer(t.duration->nanos);
            w.end_object();
        } else {
            w.null();
        }
        w.key("bpm");
        w.optional_f32(t.bpm);
        w.key("source_bpm");
        w.optional_f32(t.source_bpm);
        w.end_object();
        piece_done();
    }
    w.end_array();
    w.key("queue");
    w.begin_array();
    for (const std::string& p : queue) w.string(p);
    w.end_array();
    w.end_object();
}

}  // namespace

std::expected<std::string, std::string> saved_lists_to_json(std::span<const Track> library,
                                                            std::span<const std::string> queue) {
    if (auto bad = unwritable_text(library, queue)) return std::unexpected(std::string(*bad));
    JsonWriter w;
    emit_saved_lists(w, library, queue, [] {});
    return w.take();
}

std::optional<std::string> save_music_library(const std::string& path, std::span<const Track> library,
                                              std::span<const std::string> queue, std::uint64_t revision,
                                              LibrarySaveState& state, bool force) {
    // Comparing the lists with the recorded snapshot directly gives the same answer as taking
    // a snapshot and comparing the two, without copying every path once a second.
    bool changed = !state.last_saved_lists || !lists_match_snapshot(library, queue, revision, *state.last_saved_lists);
    bool write = force ? (changed || !library.empty() || !queue.empty()) : changed;
    if (!write) return std::nullopt;
    SavedListsSnapshot snapshot = take_saved_lists_snapshot(library, queue, revision);

    if (auto bad = unwritable_text(library, queue)) return save_failed(*bad);
    std::string tmp = platform::temporary_path_for(path);
    {
        // Written in pieces of about a megabyte: a 100,000-track library is some 40 MB of
        // text, and holding it whole costs more in fresh memory than the writing itself.
        auto file = platform::OutputFile::create(tmp);
        if (!file) return save_failed(file.error());
        constexpr std::size_t kPiece = 1u << 20;
        JsonWriter w;
        w.reserve(kPiece + (64u << 10));
        std::expected<void, std::string> written;
        emit_saved_lists(w, library, queue, [&] {
            if (w.size() < kPiece || !written) return;
            written = file->write(w.pending());
            w.clear_pending();
        });
        if (written) written = file->write(w.pending());
        if (written) written = file->finish(true);
        if (!written) return save_failed(written.error());
    }

    if (state.keep_unreadable_file) {
        if (auto kept = keep_unreadable_library(path); !kept) {
            platform::remove_file_quietly(tmp);
            return save_failed(kept.error());
        }
        state.keep_unreadable_file = false;
    }

    if (auto m = platform::replace_file(tmp, path, true); !m) return save_failed(m.error());
    state.last_saved_lists = std::move(snapshot);
    return std::nullopt;
}

}  // namespace qv
