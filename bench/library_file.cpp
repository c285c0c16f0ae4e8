// music-library.json with a 100,000-track library: reading the file, writing it (flushed to
// disk and renamed) and the once-a-second snapshot check. Prints the median of several runs,
// the machine's load beside them, and the reading's ratio to its reference in the same run:
// the same file through the same reader (platform::FileReader, a 64 KiB window at a time, as
// the JSON reader pulls it) without parsing, in rounds interleaved with the measured reads.
//   library_file [folder]   (default: a new folder under the current one)

#include "library/music_library_file.h"
#include "platform/app_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double median_seconds(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        f();
        t.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

std::vector<qv::Track> make_library(std::size_t n) {
    std::vector<qv::Track> lib;
    lib.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        qv::Track t;
        t.path = "/home/dj/Music/アーティスト " + std::to_string(i % 700) + "/Album " + std::to_string(i % 97) +
                 "/" + std::to_string(i) + " - 曲のタイトル.mp3";
        t.artist = "アーティスト " + std::to_string(i % 700);
        t.title = "曲のタイトル " + std::to_string(i);
        t.album = "Album " + std::to_string(i % 97);
        t.genre = i % 2 ? "House" : "Ballroom";
        t.year = 1980 + static_cast<int>(i % 45);
        t.track_number = static_cast<std::uint32_t>(i % 20 + 1);
        t.duration = qv::TimeSpan{180 + i % 240, static_cast<std::uint32_t>(i * 7919 % 1'000'000'000)};
        t.bpm = 90.0f + static_cast<float>(i % 800) / 10.0f;
        if (i % 3 == 0) t.source_bpm = 128.0f;
        lib.push_back(std::move(t));
    }
    return lib;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    fs::path dir;
    if (argc > 1) {
        dir = argv[1];
        fs::create_directories(dir);
    } else {
        std::string templ = (fs::current_path() / "library-bench-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        dir = templ;
    }
    const std::string path = (dir / "music-library.json").string();
    constexpr std::size_t kTracks = 100'000;
    constexpr std::size_t kQueue = 1'000;

    std::vector<qv::Track> lib = make_library(kTracks);
    std::vector<std::string> queue;
    for (std::size_t i = 0; i < kQueue; ++i) queue.push_back(lib[i * 97 % kTracks].path);

    qv::LibrarySaveState state;
    std::uint64_t revision = 0;
    auto first = qv::save_music_library(path, lib, queue, revision, state, true);
    if (first) {
        std::fprintf(stderr, "%s\n", first->c_str());
        return 1;
    }
    std::printf("library: %zu tracks, QUEUE %zu entries, file %.1f MB in %s\n", kTracks, kQueue,
                static_cast<double>(fs::file_size(path)) / 1e6, dir.c_str());

    // The reference reads the file as `read_saved_lists` does, window by window into one buffer
    // of the JSON reader's size, and throws the bytes away.
    constexpr std::size_t kWindow = std::size_t{64} << 10;
    std::vector<char> window(kWindow);
    std::uint64_t read_bytes = 0;
    auto bytes_alone = [&] {
        auto file = qv::platform::FileReader::open(path, std::size_t{1} << 30);
        if (!file) std::abort();
        read_bytes = 0;
        for (;;) {
            auto got = file->read(std::span(window));
            if (!got) std::abort();
            if (*got == 0) break;
            read_bytes += *got;
        }
    };
    std::size_t read_tracks = 0;
    auto parsed = [&] {
        auto r = qv::read_saved_lists(path);
        if (!r) std::abort();
        read_tracks = r->tracks.size();
    };
    // Interleaved, each going first every other round, so both see the same machine and the
    // same page cache.
    std::vector<double> reads, bytes_only;
    for (int i = 0; i < 9; ++i) {
        if (i % 2 == 0) bytes_only.push_back(median_seconds(1, bytes_alone));
        reads.push_back(median_seconds(1, parsed));
        if (i % 2 == 1) bytes_only.push_back(median_seconds(1, bytes_alone));
    }
    if (read_bytes != fs::file_size(path)) return 1;
    if (read_tracks != kTracks) return 1;
    std::sort(reads.begin(), reads.end());
    std::sort(bytes_only.begin(), bytes_only.end());
    const double read_s = reads[reads.size() / 2];
    const double bytes_s = bytes_only[bytes_only.size() / 2];
    double load = 0;
    ::getloadavg(&load, 1);

    double write_s = median_seconds(5, [&] {
        ++revision;  // a changed snapshot, so every run writes
        if (auto err = qv::save_music_library(path, lib, queue, revision, state, false)) {
            std::fprintf(stderr, "%s\n", err->c_str());
            std::abort();
        }
    });

    bool failed = false;
    double check_s = median_seconds(51, [&] {
        // The per-second check when nothing changed: compare with the recorded snapshot, no write.
        failed |= qv::save_music_library(path, lib, queue, revision, state, false).has_value();
    });
    bool changed = false;
    double snapshot_s = median_seconds(51, [&] {
        // A whole snapshot taken and compared, as after a change.
        qv::SavedListsSnapshot s = qv::take_saved_lists_snapshot(lib, queue, revision);
        changed = !qv::saved_lists_snapshot_eq(s, *state.last_saved_lists);
    });
    if (failed || changed) return 1;

    std::printf("load average %.1f\n", load);
    std::printf("read   %8.1f ms  (target <= 200 ms; median of 9 rounds)\n", read_s * 1e3);
    std::printf("       the same reader over the same file without parsing, interleaved: %.1f ms;\n"
                "       read / bytes alone %.2f\n",
                bytes_s * 1e3, read_s / bytes_s);
    std::printf("write  %8.1f ms  (target <= 200 ms, flushed and renamed)\n", write_s * 1e3);
    std::printf("check  %8.2f ms  (target <= 5 ms, once-a-second check, lists unchanged)\n", check_s * 1e3);
    std::printf("snapshot %6.2f ms  (a full snapshot copied and compared)\n", snapshot_s * 1e3);
    if (argc <= 1) fs::remove_all(dir);
    return 0;
}
