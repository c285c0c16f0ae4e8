/*
 * Turns chosen paths into a single ImportResult on a detached thread. The job hands each chosen
 * path to collect_import_path, which sends folders to walk_folder, playlist entries straight to
 * check_import_candidate, and other files to that same check. walk_folder calls back into
 * collect_import_path one level deeper, so the two recurse together until the depth limit. They
 * all fill one ImportResult that belongs to the worker until it is sent, so no lock is needed.
 * finish_import_result has to come after the last path and run once.
 */
#include "library/import_worker.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include "common/path_identity.h"
#include "common/text_decoding.h"
#include "library/playlist.h"
#include "platform/file_info.h"
#include "platform/folder_listing.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

void walk_folder(ImportResult& result, const std::string& folder, int depth) {
    auto listing = platform::list_folder(folder);
    if (!listing) {
        record_import_error(result, folder, listing.error());
        return;
    }
    // An entry that could not be read is one line; the rest of the folder is still walked.
    for (const std::string& error : listing->errors) record_import_error(result, folder, error);
    struct Entry {
        std::string name;
        bool folder;
    };
    std::vector<Entry> entries;
    entries.reserve(listing->entries.size());
    for (platform::FolderEntry& e : listing->entries) {
        // Skipped links leave no error line and are not counted. A chosen path that is itself a
        // link is still followed, because fs::is_directory resolves it.
        if (e.kind == platform::FolderEntry::Kind::link) continue;  // links inside a chosen folder are never followed
        entries.push_back({std::move(e.name), e.kind == platform::FolderEntry::Kind::folder});
    }
    // Byte order of UTF-8 names is their code-point order (upper case before lower case).
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    const std::string prefix = folder.ends_with('/') ? folder : folder + '/';
    for (const Entry& e : entries) {
        // Other files are passed over without an error, and so are playlists found inside a
        // folder. A folder at depth 64 is still listed, but what passes this test is then reported
        // as too deep at 65.
        if (e.folder || is_supported_audio_file(e.name)) collect_import_path(result, prefix + e.name, depth + 1);
    }
}

}  // namespace

std::string lowercase_extension(std::string_view path) {
    const std::string_view name = path_file_name(path);
    const std::size_t dot = name.rfind('.');
    // ".mp3" gives "", while "a.b.MP3" gives "mp3".
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string ext(name.substr(dot + 1));
    if (!is_valid_utf8(ext)) return {};
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

bool is_supported_audio_file(std::string_view path) {
    const std::string ext = lowercase_extension(path);
    return ext == "mp3" || ext == "wav" || ext == "flac" || ext == "ogg" || ext == "m4a";
}

bool is_storable_path(std::string_view path) {
    return path.find('\0') == std::string_view::npos && is_valid_utf8(path);
}

std::string display_path(std::string_view path) {
    std::string out = to_valid_utf8(path);
    for (std::size_t at = out.find('\0'); at != std::string::npos; at = out.find('\0', at)) out.replace(at, 1, "\xEF\xBF\xBD");
    return out;
}

void record_import_error(ImportResult& result, std::string_view path, std::string_view error) {
    ++result.error_count;
    // The count rises before this limit applies: 1500 failures leave error_count at 1500 with 1000
    // lines.
    if (result.errors.size() >= kMaxImportErrorLines) return;
    std::string line = display_path(path);
    line += ": ";
    line += error;
    result.errors.push_back(std::move(line));
}

void finish_import_result(ImportResult& result) {
    if (result.error_count <= result.errors.size()) return;
    // With 1500 errors and 1000 lines kept, the line says 500. It joins the same list, so a second
    // call would add another line, for 499.
    result.errors.push_back(import_errors_left_out(result.error_count - result.errors.size()));
}

std::string import_errors_left_out(std::size_t n) {
    return "…ほか" + std::to_string(n) + "件の読み込み不可（表示は最初の" + std::to_string(kMaxImportErrorLines) + "件まで）";
}

void check_import_candidate(ImportResult& result, const std::string& path) {
    if (!is_supported_audio_file(path)) {
        record_import_error(result, path, kImportUnsupported);
        return;
    }
    // The library could never save such a path, so it is refused here with a line of its own.
    if (!is_storable_path(path)) {
        record_import_error(result, path, kImportBadPath);
        return;
    }
    const auto stamp = platform::file_stamp(path);
    // A folder named "x.mp3" passes the extension test and is refused here.
    if (!stamp || !stamp->regular) {
        record_import_error(result, path, kImportNotFound);
        return;
    }
    result.found.push_back(path);
}

void collect_import_path(ImportResult& result, const std::string& path, int depth) {
    if (depth > kMaxImportDepth) {
        record_import_error(result, path, kImportTooDeep);
        return;
    }
    if (!is_storable_path(path)) {
        record_import_error(result, path, kImportBadPath);
        return;
    }
    std::error_code ec;
    // The error_code form does not throw: a path that cannot be examined counts as no folder and
    // gets its error line further down.
    if (fs::is_directory(path, ec)) {
        walk_folder(result, path, depth);
        return;
    }
    const std::string ext = lowercase_extension(path);
    if (ext == "m3u8" || ext == "m3u") {
        // Entries skip collect_import_path, so a playlist named inside a playlist is refused as
        // unsupported and cannot loop.
        auto read = read_playlist(path, [&](const std::string& entry) { check_import_candidate(result, entry); });
        if (!read) record_import_error(result, path, read.error());
        return;
    }
    check_import_candidate(result, path);
}

void import_worker_thread(ImportJob job) noexcept { run_import_job(std::move(job), collect_import_path); }

void run_import_job(ImportJob job, CollectImportPath collect) noexcept {
    try {
        ImportResult result;
        for (const std::string& path : job.paths) collect(result, path, 0);
        finish_import_result(result);
        job.result_tx.send(std::move(result));  // a receiver that is gone drops it unseen
    } catch (...) {
        // Nothing is sent: the closed channel tells the main thread the job was cut short.
    }
}

Receiver<ImportResult> spawn_import_worker(std::vector<std::string> paths) {
    auto [tx, rx] = channel<ImportResult>();
    try {
        // The thread owns its paths and sender, so nothing refers to the caller's stack after the
        // detach.
        std::thread(import_worker_thread, ImportJob{std::move(paths), std::move(tx)}).detach();
    } catch (const std::exception& e) {
        // A thread that cannot be started is a broken invariant of the whole program.
        std::fprintf(stderr, "cannot start the import worker: %s\n", e.what());
        std::abort();
    }
    // A structured binding is not moved implicitly on return, hence the explicit move.
    return std::move(rx);
}

}  // namespace qv
