#pragma once
// The analysis cache: one compact JSON record per analysed file, named by the hash of the
// file's canonical path and valid only for the exact size and last-write time it was made
// from. Only the analysis worker reads and writes it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "beats/beat_map.h"
#include "common/json.h"
#include "common/time_span.h"

namespace qv {

inline constexpr std::uint32_t kRecordVersion = 2;
inline constexpr std::size_t kMaxCacheFileBytes = 16 * 1024 * 1024;

struct FileIdentity {
    std::string path;  // canonical absolute path
    std::uint64_t size = 0;
    Uint128 modified_ns = 0;  // last-write time since 1970-01-01 00:00 UTC

    bool operator==(const FileIdentity&) const = default;
};

struct Record {
    std::uint32_t version = kRecordVersion;
    std::string path;
    std::uint64_t size = 0;
    Uint128 modified_ns = 0;
    bool beat_analyzed = false;
    std::optional<BeatMap> beats;
    std::vector<float> waveform;
    double seconds = 0.0;
};

// What a fresh analysis hands to the cache.
struct RecordContent {
    bool beat_analyzed = false;
    std::optional<BeatMap> beats;
    std::vector<float> waveform;
    TimeSpan duration;
};

std::expected<FileIdentity, std::string> read_file_identity(const std::string& path);

// FNV-1a 64 of the canonical path's text (UTF-8, a malformed byte read as U+FFFD) as 16
// lower-case hex digits, then ".json".
std::string analysis_cache_file_name(std::string_view canonical_path);
// The chosen folder when one is set, else "AnalysisCache" in the program's folder (or the
// bare name when that folder is unknown).
std::string analysis_cache_dir(const std::optional<std::string>& chosen, const std::optional<std::string>& files_dir);

// The record at the identity's cache name when it is acceptable for this batch; none (a
// miss) otherwise. Never reports anything.
std::optional<Record> load_cached_record(const FileIdentity& identity, const std::string& cache_dir,
                                         bool analyze_beats);

struct CacheSaveError {
    // The file's identity at save time is not the one noted before decoding.
    bool file_changed = false;
    std::string message;
};

// Writes the record of a fresh analysis of `job_path`, but only while the file is still the
// one noted before decoding (`noted`: its size and time, and its canonical path when known).
std::expected<void, CacheSaveError> save_cached_record(const std::string& job_path, const RecordContent& content,
                                                       const std::string& cache_dir, const FileIdentity& noted);

// The compact JSON of a record; fails for a path that is not valid UTF-8.
std::expected<std::string, std::string> encode_record(const Record& record);
// A record's JSON read into its fields, before the acceptance checks; none when unreadable.
std::optional<Record> parse_record(std::string_view text);
// The acceptance checks of a parsed record for one identity and kind of batch.
bool record_is_acceptable(const Record& record, const FileIdentity& identity, bool analyze_beats);

}  // namespace qv
