/*
 * Keeps the analysis of each track as a JSON file named after a hash of its canonical path, and
 * hands it back only while the file's size and modification time still match. Loading takes an
 * identity read beforehand, parses the file found under the hashed name and then checks every
 * value; any failure there is simply a miss. Saving reads the identity afresh, compares it with
 * the one noted for the decoded file, and writes through a temporary file under a lock shared by
 * the whole process.
 */
#include "analyze/analysis_cache.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "analyze/analysis_worker.h"
#include "beats/beat_map_json.h"
#include "common/fnv1a.h"
#include "common/path_identity.h"
#include "common/text_decoding.h"
#include "platform/app_files.h"
#include "platform/file_info.h"

namespace qv {

namespace {

constexpr std::string_view kStruct = "struct Record";
// The position of a name is both its case number in parse_record and its bit in the mask of fields
// seen, so a change of order must be made in all three places.
constexpr std::array<std::string_view, 8> kFields = {"version",       "path",  "size",     "modified_ns",
                                                     "beat_analyzed", "beats", "waveform", "seconds"};
// One bit for each of the eight names; a ninth would need 0x1FF.
constexpr std::uint64_t kAllFields = 0xFF;
constexpr std::uint64_t kBeatsField = 1u << 5;

}  // namespace

std::expected<FileIdentity, std::string> read_file_identity(const std::string& path) {
    auto canonical = platform::canonical_file_path(path);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    auto stamp = platform::file_stamp(*canonical);
    if (!stamp) return std::unexpected(std::move(stamp.error()));
    // A negative count would wrap to a huge number in the unsigned conversion below.
    if (stamp->modified_sec < 0) return std::unexpected("file modification time lies before 1970-01-01 00:00 UTC");
    FileIdentity id;
    id.path = std::move(*canonical);
    id.size = stamp->size;
    // Widened before the multiplication, so that the product can't overflow 64 bits. 1,700,000,000
    // s and 5 ns give 1700000000000000005.
    id.modified_ns = static_cast<Uint128>(stamp->modified_sec) * 1'000'000'000u + stamp->modified_nsec;
    return id;
}

// Sixteen hex digits, ".json" and the terminator take 22 of the 32 bytes. Two paths with the same
// hash share a file name; the path stored in the record tells them apart on loading, and the later
// save takes the place.
std::string analysis_cache_file_name(std::string_view canonical_path) {
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.json",
                  static_cast<unsigned long long>(fnv1a_64(to_valid_utf8(canonical_path))));
    return name;
}

std::string analysis_cache_dir(const std::optional<std::string>& chosen, const std::optional<std::string>& files_dir) {
    // An empty choice counts as none.
    if (chosen && !chosen->empty()) return *chosen;
    return platform::path_in_dir(files_dir, "AnalysisCache");
}

std::expected<std::string, std::string> encode_record(const Record& record) {
    JsonWriter w(true);
    // Only an estimate to spare reallocations: 1,000 beats reserve 8,192 + 20,000 bytes.
    w.reserve(8 * 1024 + (record.beats ? record.beats->times.size() * 20 : 0));
    w.begin_object();
    w.key("version");
    w.unsigned_integer(std::uint64_t{record.version});
    w.key("path");
    if (!w.string(record.path)) return std::unexpected("path contains invalid UTF-8 characters");
    w.key("size");
    w.unsigned_integer(record.size);
    w.key("modified_ns");
    w.unsigned_integer128(record.modified_ns);
    w.key("beat_analyzed");
    w.boolean(record.beat_analyzed);
    w.key("beats");
    // The key is written even without beats, with null as its value.
    if (record.beats) write_beat_map_json(w, *record.beats);
    else w.null();
    w.key("waveform");
    w.begin_array();
    for (float v : record.waveform) w.f32(v);
    w.end_array();
    w.key("seconds");
    w.f64(record.seconds);
    w.end_object();
    return w.take();
}

std::optional<Record> parse_record(std::string_view text) {
    JsonReader r(text);
    Record rec;
    const std::uint64_t seen = read_json_record(r, kStruct, kFields, true, [&](std::size_t field) {
        switch (field) {
            case 0: rec.version = r.read_integer<std::uint32_t>("u32"); break;
            case 1: rec.path = r.read_string("a string"); break;
            case 2: rec.size = r.read_integer<std::uint64_t>("u64"); break;
            case 3: rec.modified_ns = r.read_uint128("u128").value_or(0); break;
            case 4: rec.beat_analyzed = r.read_bool("a boolean"); break;
            case 5:
                // A null leaves the record without beats, just as a missing key does.
                if (r.take_null()) rec.beats.reset();
                else rec.beats = read_beat_map_json(r, kMaxBeats);
                break;
            case 6:
                if (!r.begin_array("a sequence")) break;
                rec.waveform.reserve(640);
                while (r.next_element()) {
                    // No acceptable record holds more; stop before a hostile file costs more.
                    if (rec.waveform.size() >= 640) {
                        // Reached when a 641st value is announced. The failure marked here makes
                        // the check after the loop drop the whole record.
                        r.fail("too many waveform values");
                        break;
                    }
                    rec.waveform.push_back(r.read_f32("f32"));
                }
                break;
            case 7: rec.seconds = r.read_f64("f64"); break;
        }
    });
    // Only "beats" may be missing. Without it the mask is 0xDF, which the OR completes to 0xFF;
    // without "seconds" it is 0x7F and the record is refused.
    if (r.failed() || (seen | kBeatsField) != kAllFields || !r.finish()) return std::nullopt;
    return rec;
}

bool record_is_acceptable(const Record& rec, const FileIdentity& identity, bool analyze_beats) {
    if (rec.version != kRecordVersion) return false;
    if (!paths_equal(rec.path, identity.path)) return false;
    if (rec.size != identity.size) return false;
    if (rec.modified_ns != identity.modified_ns) return false;
    // One-sided on purpose of the request: a record with beat analysis also serves a job that
    // doesn't want it, but not the reverse.
    if (analyze_beats && !rec.beat_analyzed) return false;
    // Put as a negated condition so that NaN is refused too. The upper bound is 2^64, the first
    // value that no longer fits an unsigned 64-bit count of seconds.
    if (!(rec.seconds > 0.0 && std::isfinite(rec.seconds) && rec.seconds < 18446744073709551616.0)) return false;
    if (rec.beats && !rec.beat_analyzed) return false;
    if (rec.waveform.size() != 640) return false;
    for (float v : rec.waveform)
        if (!std::isfinite(v) || v < 0.0f || v > 1.0f) return false;
    // Comes after the check of seconds, because the beats are judged against that length.
    if (rec.beats && cached_beat_map_is_invalid(rec.seconds, *rec.beats)) return false;
    return true;
}

// The caller can't tell a missing, oversized, damaged or outdated file apart: each gives nullopt,
// and the file is left where it is.
std::optional<Record> load_cached_record(const FileIdentity& identity, const std::string& cache_dir,
                                         bool analyze_beats) {
    const std::string file = platform::path_in_dir(cache_dir, analysis_cache_file_name(identity.path));
    auto text = platform::read_file(file, kMaxCacheFileBytes);
    if (!text) return std::nullopt;
    auto rec = parse_record(*text);
    if (!rec || !record_is_acceptable(*rec, identity, analyze_beats)) return std::nullopt;
    return rec;
}

// The flag in the error is true only when the track itself changed since `noted` was taken; other
// failures carry false. An empty noted.path leaves the path out of that comparison, while size and
// time still count.
std::expected<void, CacheSaveError> save_cached_record(const std::string& job_path, const RecordContent& content,
                                                       const std::string& cache_dir, const FileIdentity& noted) {
    auto identity = read_file_identity(job_path);
    if (!identity) return std::unexpected(CacheSaveError{false, std::move(identity.error())});
    // A record names the file it was made from: if the file is no longer the one that was
    // decoded, the analysis belongs to nothing on disk.
    if (identity->size != noted.size || identity->modified_ns != noted.modified_ns ||
        (!noted.path.empty() && !paths_equal(identity->path, noted.path)))
        return std::unexpected(CacheSaveError{true, std::string(kFileChangedText)});

    // The version isn't set here, so the record keeps the one it is constructed with; loading
    // accepts only kRecordVersion.
    Record rec;
    rec.path = identity->path;
    rec.size = identity->size;
    rec.modified_ns = identity->modified_ns;
    rec.beat_analyzed = content.beat_analyzed;
    rec.beats = content.beats;
    rec.waveform = content.waveform;
    rec.seconds = content.duration.as_secs_f64();

    std::error_code ec;
    // A directory that already exists is no error.
    std::filesystem::create_directories(cache_dir, ec);
    if (ec) return std::unexpected(CacheSaveError{false, platform::os_error_text(ec.value())});
    const std::string target = platform::path_in_dir(cache_dir, analysis_cache_file_name(rec.path));
    // The process id keeps two running programs from writing to the same temporary file; within
    // one process the lock below does that.
    const std::string temp = target + "." + std::to_string(platform::current_process_id()) + ".tmp";
    auto bytes = encode_record(rec);
    if (!bytes) return std::unexpected(CacheSaveError{false, std::move(bytes.error())});
    // Tracks analysed side by side may be one file under two names: their temporary files
    // would be one.
    static std::mutex writing;
    // Taken after encoding, so that other saves wait only for the write.
    std::lock_guard lock(writing);
    if (auto w = platform::save_through_temporary(temp, target, *bytes, false); !w)
        return std::unexpected(CacheSaveError{false, std::move(w.error())});
    return {};
}

}  // namespace qv
