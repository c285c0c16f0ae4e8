#pragma once
// Import jobs: one detached worker per job walks the chosen files, folders and playlists, checks
// every candidate and sends back one `ImportResult`. The worker reads no tags.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/channel.h"

namespace qv {

inline constexpr std::string_view kImportTooDeep = "フォルダー階層が深すぎます";
inline constexpr std::string_view kImportUnsupported = "非対応の曲形式";
inline constexpr std::string_view kImportNotFound = "曲が見つかりません";
inline constexpr std::string_view kImportBadPath = "パス名に扱えない文字（UTF-8でない文字またはNUL）が含まれています";

// Entries more than this many folder levels below a chosen path are reported, not examined.
inline constexpr int kMaxImportDepth = 64;

// Error lines kept per job: a playlist of millions of bad lines must not become millions of
// lines in memory. The rest are counted, and one line at the end says how many.
inline constexpr std::size_t kMaxImportErrorLines = 1000;

struct ImportResult {
    std::vector<std::string> found;   // accepted audio paths in walk order (repeats kept)
    std::vector<std::string> errors;  // "<path>: <message>", one per entry not imported, up to the limit
    std::size_t error_count = 0;      // every entry not imported, its line kept or not
};

struct ImportJob {
    std::vector<std::string> paths;
    Sender<ImportResult> result_tx;
};

// The worker's body: walks every chosen path and sends the one result. Catches everything: a
// job that fails sends nothing, which its receiver sees as a closed channel.
void import_worker_thread(ImportJob job) noexcept;
// The same with the walk of one chosen path given.
using CollectImportPath = void (*)(ImportResult&, const std::string&, int);
void run_import_job(ImportJob job, CollectImportPath collect) noexcept;

// Starts a detached worker on `paths` and returns the receiving end of its result.
Receiver<ImportResult> spawn_import_worker(std::vector<std::string> paths);

// The recursive walk of one path; a chosen path has depth 0.
void collect_import_path(ImportResult& result, const std::string& path, int depth);
// The final check of one candidate: supported extension, an existing regular file, a usable path.
void check_import_candidate(ImportResult& result, const std::string& path);
void record_import_error(ImportResult& result, std::string_view path, std::string_view error);
// The job's last step: a line counting the errors beyond the limit, when there were any.
void finish_import_result(ImportResult& result);
std::string import_errors_left_out(std::size_t n);

// The file name's extension lower-cased in ASCII, or "" when there is none or it is not valid
// UTF-8 (a name whose only dot is its first character has none).
std::string lowercase_extension(std::string_view path);
bool is_supported_audio_file(std::string_view path);

// A path the library can hold and every later save can write: valid UTF-8 without NUL.
bool is_storable_path(std::string_view path);
// A path as it is shown: text that is not valid UTF-8, and NUL, become U+FFFD.
std::string display_path(std::string_view path);

}  // namespace qv
