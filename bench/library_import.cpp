// The library at scale, on the application object without a window:
//  1. start-up restore of a 100,000-track library whose files exist (a few hundred tagged MP3s
//     with 300 KB pictures, reached through hard links), page cache warm: time until the first
//     frame's state, and the memory the restored library holds; beside it, in the same run, its
//     reference: the tags of the same files alone, read by as many threads as the restore uses;
//  2. an import job over 10,000 files in 1,000 folders: the worker's time;
//  3. adding those 10,000 MP3s to the 100,000-track library through the import poll: total time
//     and the longest single frame.
//   bench_library_import [folder]   (default: a new folder under the system's temporary folder,
//   removed at the end; a folder given is kept and reused by the next run)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>
#include <unistd.h>

#include "app/lists/import_jobs.h"
#include "app/shell/create_app.h"
#include "app/shell/frame_update.h"
#include "app/state/app_state.h"
#include "library/import_worker.h"
#include "library/music_library_file.h"
#include "library/track_tags.h"
#include "support/bench_platform.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::string;

constexpr int kDistinctFiles = 300;
constexpr int kLibrary = 100'000;
constexpr int kAdded = 10'000;
constexpr int kFolders = 1'000;
constexpr std::size_t kPicture = 300 * 1024;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string frame23(const std::string& id, const std::string& content) {
    return id + be32(static_cast<std::uint32_t>(content.size())) + std::string(2, '\0') + content;
}
std::string text(const std::string& s) { return std::string(1, '\3') + s; }

// An ID3v2.3 tag with the usual text frames and a 300 KB picture, before the same MPEG audio.
std::string tagged_file(int i, const std::string& audio, std::mt19937& rng) {
    std::string pic = "\x89PNG\r\n\x1A\n";
    pic.reserve(kPicture);
    while (pic.size() < kPicture) pic.push_back(static_cast<char>(rng()));
    std::string body = frame23("TIT2", text("曲のタイトル " + std::to_string(i))) +
                       frame23("TPE1", text("アーティスト " + std::to_string(i % 40))) +
                       frame23("TALB", text("Album " + std::to_string(i % 25))) + frame23("TCON", text("House")) +
                       frame23("TYER", text("2019")) + frame23("TRCK", text(std::to_string(i % 12 + 1) + "/12")) +
                       frame23("TBPM", text(std::to_string(118 + i % 12))) +
                       frame23("APIC", std::string("\0image/png\0\3\0", 13) + pic);
    const auto n = static_cast<std::uint32_t>(body.size());
    std::string head = "ID3\3";
    head += std::string(2, '\0');
    head += {static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F),
             static_cast<char>((n >> 7) & 0x7F), static_cast<char>(n & 0x7F)};
    return head + body + audio;
}

// `count` hard links to the distinct files, `per_folder` to a folder, under `root`.
std::vector<std::string> link_tree(const fs::path& root, const std::vector<std::string>& originals, int count,
                                   int per_folder) {
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const fs::path folder = root / ("folder " + std::to_string(i / per_folder));
        if (i % per_folder == 0) fs::create_directories(folder);
        const fs::path p = folder / ("track " + std::to_string(i) + ".mp3");
        fs::create_hard_link(originals[static_cast<std::size_t>(i) % originals.size()], p);
        paths.push_back(p.string());
    }
    return paths;
}

// The waveform batch that a restore starts is held, so that the figures are the library's own
// and no analysis competes for the processor; each application object has its gate.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

std::unique_ptr<qv::AppState> make_app(const fs::path& files_dir, const std::shared_ptr<Gate>& gate) {
    qv::AppPlatform p = qv::bench::quiet_platform(files_dir);
    p.analyze_job = [gate](const std::string& path, const std::string&, bool) {
        std::unique_lock lock(gate->mutex);
        gate->cv.wait(lock, [&] { return gate->open; });
        return qv::analysis_error_result(path, "not analysed in this benchmark");
    };
    return qv::create_app_state(std::move(p), {});
}

double frame(qv::AppState& app, qv::ShellFrame& f) {
    const auto start = Clock::now();
    ImGui::GetIO().DeltaTime = 1.0f / 30.0f;
    ImGui::NewFrame();
    qv::update_frame(app, f);
    ImGui::Render();
    return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
    fs::path root = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / ("qv-bench-import-" + std::to_string(::getpid()));
    fs::create_directories(root / "originals");
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(960, 840);

    const bool made = fs::exists(root / "library-original.json");
    if (!made) {
    std::printf("making %d tagged MP3s with %zu KB pictures, %d + %d hard links in %s\n", kDistinctFiles,
                kPicture / 1024, kLibrary, kAdded, root.c_str());
    const fs::path audio_file = root / "audio.mp3";
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i sine=duration=2 -c:a libmp3lame -b:a 128k -id3v2_version 0 '" +
                            audio_file.string() + "'";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    std::ifstream in(audio_file, std::ios::binary);
    const std::string audio((std::istreambuf_iterator<char>(in)), {});
    std::mt19937 rng(7);
    std::vector<std::string> originals;
    for (int i = 0; i < kDistinctFiles; ++i) {
        const fs::path p = root / "originals" / (std::to_string(i) + ".mp3");
        std::ofstream(p, std::ios::binary) << tagged_file(i, audio, rng);
        originals.push_back(p.string());
    }
    const std::vector<std::string> library_paths = link_tree(root / "library", originals, kLibrary, 100);
    link_tree(root / "added", originals, kAdded, kAdded / kFolders);

    // The library file as a previous run left it: stored durations and tempi, a QUEUE of 200.
    {
        std::vector<qv::Track> tracks;
        tracks.reserve(library_paths.size());
        for (std::size_t i = 0; i < library_paths.size(); ++i) {
            qv::Track t;
            t.path = library_paths[i];
            t.title = "stored";
            t.duration = qv::TimeSpan{200 + i % 100, 0};
            t.bpm = 120.0f + static_cast<float>(i % 10);
            tracks.push_back(std::move(t));
        }
        std::vector<std::string> queue(library_paths.begin(), library_paths.begin() + 200);
        std::ofstream(root / "library-original.json") << qv::saved_lists_to_json(tracks, queue).value();
    }
    }

    // Each run starts from the file as generated (a run's own saves change it).
    fs::copy_file(root / "library-original.json", root / "music-library.json", fs::copy_options::overwrite_existing);
    const long rss_before = status_kb("VmRSS:");
    // The files were just written (or read by an earlier run), so the page cache is warm.
    auto gate = std::make_shared<Gate>();
    const auto restore_start = Clock::now();
    std::unique_ptr<qv::AppState> app = make_app(root, gate);
    {
        qv::ShellFrame f;
        frame(*app, f);
    }
    const double restore = seconds_since(restore_start);
    double load = 0;
    ::getloadavg(&load, 1);
    std::printf("restore of %zu tracks to the first frame's state: %.3f s (%s; load %.1f)\n", app->library.size(),
                restore, app->status_message.c_str(), load);
    {
        std::vector<std::string> paths;
        paths.reserve(kLibrary);
        for (int i = 0; i < kLibrary; ++i)
            paths.push_back((root / "library" / ("folder " + std::to_string(i / 100)) / ("track " + std::to_string(i) + ".mp3")).string());
        const unsigned threads = std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
        const auto start = Clock::now();
        std::atomic<std::size_t> next{0};
        {
            std::vector<std::jthread> pool;
            for (unsigned k = 0; k < threads; ++k)
                pool.emplace_back([&] {
                    for (std::size_t i = next++; i < paths.size(); i = next++) (void)qv::build_track(paths[i]);
                });
        }
        const double tags = seconds_since(start);
        ::getloadavg(&load, 1);
        std::printf("reference: the tags alone of the same files on %u threads: %.3f s (load %.1f); the restore takes "
                    "%.2f x that\n", threads, tags, load, restore / tags);
    }
    std::printf("memory: RSS %.1f MB after the restore (%.1f MB before; peak %.1f MB)\n", status_kb("VmRSS:") / 1024.0,
                rss_before / 1024.0, status_kb("VmHWM:") / 1024.0);
    std::size_t covers = 0;
    for (const qv::Track& t : app->library) covers += t.cover_art.has_value();
    std::printf("tracks with a cover picture noted: %zu (bytes held: none)\n", covers);

    // The worker alone over 10,000 files in 1,000 folders.
    {
        const auto start = Clock::now();
        auto rx = qv::spawn_import_worker({(root / "added").string()});
        auto result = rx.recv();
        std::printf("import job over %zu files in %d folders: worker %.3f s\n", result ? result->found.size() : 0,
                    kFolders, seconds_since(start));
    }

    // The same folder added to the restored library through the frame.
    {
        const auto start = Clock::now();
        qv::start_import_job(app->imports(), app->status(), {(root / "added").string()});
        double longest = 0;
        int frames = 0;
        while (!app->import_jobs.empty()) {
            qv::ShellFrame f;
            longest = std::max(longest, frame(*app, f));
            ++frames;
            if (!app->import_jobs.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double total = seconds_since(start);
        // The next library save check writes the grown library.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        qv::ShellFrame f;
        const double save_frame = frame(*app, f);
        std::printf("adding %d MP3s to %d tracks: %.3f s in total over %d frames, longest frame %.3f s; "
                    "the save check after it %.3f s (%zu tracks, %s)\n",
                    kAdded, kLibrary, total, frames, longest, save_frame, app->library.size(),
                    app->status_message.c_str());
    }
    app.reset();
    gate->release();
    ImGui::DestroyContext();
    if (argc <= 1) fs::remove_all(root);
    return 0;
}
