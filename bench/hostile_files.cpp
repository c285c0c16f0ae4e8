// Memory and time of files made to bloat the readers, each case in a fresh process of its own so
// that its peak memory is its own:
//  - tag:      an MP3 whose ID3v2 tag is one long run of empty frames, read as adding it reads it;
//  - unsync:   the same tag with whole-tag unsynchronisation;
//  - playlist: an .m3u of one-letter lines, walked by an import job;
//  - library:  a music-library.json of empty track records, restored by the application object.
// Each line gives the peak memory above the same process doing nothing ("floor"), that figure per
// byte of the file, and the time of the work alone.
//   bench_hostile_files [--tag-mib N] [--playlist-mib N] [--library-mb N] [folder]
//   (default sizes 16 MiB, 16 MiB, 9 MB; default folder: a new one under the system's temporary
//   folder, removed at the end)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <imgui.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/shell/create_app.h"
#include "app/state/app_state.h"
#include "library/import_worker.h"
#include "library/track_tags.h"
#include "support/bench_platform.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string sync_safe(std::uint32_t n) {
    return {static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F), static_cast<char>((n >> 7) & 0x7F),
            static_cast<char>(n & 0x7F)};
}

// A v2.3 tag of `bytes` bytes of empty TIT2 frames (ten bytes each), then an MPEG frame header.
void write_tag_file(const fs::path& p, std::size_t bytes, bool unsynchronised) {
    std::string body;
    body.reserve(bytes);
    const std::string empty_frame("TIT2\0\0\0\0\0\0", 10);
    while (body.size() + empty_frame.size() <= bytes) body += empty_frame;
    std::ofstream out(p, std::ios::binary);
    out << std::string("ID3\3\0", 5) << (unsynchronised ? '\x80' : '\0') << sync_safe(static_cast<std::uint32_t>(body.size())) << body
        << "\xFF\xFB\x90\x64";
}

void write_playlist(const fs::path& p, std::size_t bytes) {
    std::string text;
    text.reserve(bytes);
    while (text.size() + 2 <= bytes) text += "a\n";
    std::ofstream(p, std::ios::binary) << text;
}

void write_library(const fs::path& p, std::size_t bytes) {
    std::string text = "{\"tracks\":[{}";
    text.reserve(bytes);
    while (text.size() + 3 + 13 <= bytes) text += ",{}";
    text += "],\"queue\":[]}";
    std::ofstream(p, std::ios::binary) << text;
}

// The application object as the program builds it, with the engine and the analysis left out.
std::unique_ptr<qv::AppState> make_app(const fs::path& files_dir) {
    qv::AppPlatform p = qv::bench::quiet_platform(files_dir);
    p.analyze_job = [](const std::string& path, const std::string&, bool) {
        return qv::analysis_error_result(path, "not analysed in this benchmark");
    };
    return qv::create_app_state(std::move(p), {});
}

// The child's side: does one case's work and prints "<seconds> <what came out>".
int run_case(const std::string& which, const fs::path& file) {
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    const auto start = Clock::now();
    std::string outcome;
    if (which == "tag" || which == "unsync") {
        const qv::Track t = qv::build_track(file.string());
        outcome = "title \"" + t.title + "\"";
    } else if (which == "playlist") {
        qv::ImportResult result;
        qv::collect_import_path(result, file.string(), 0);
        outcome = std::to_string(result.errors.size()) + " error lines kept";
    } else if (which == "library" || which == "app-floor") {
        auto app = make_app(file);
        outcome = app->status_message;
    }
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%.3f %s\n", s, outcome.c_str());
    std::fflush(stdout);
    std::_Exit(0);  // the application object's threads are not waited for
}

struct Outcome {
    double peak_mb = 0;
    double seconds = 0;
    std::string text;
};

// Runs this program again on one case and reads its peak memory from the kernel.
Outcome spawn_case(const char* self, const std::string& which, const fs::path& file) {
    int pipe_fd[2];
    if (::pipe(pipe_fd) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipe_fd[1], 1);
        ::close(pipe_fd[0]);
        ::execl(self, self, "--case", which.c_str(), file.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    ::close(pipe_fd[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe_fd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(pipe_fd[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Outcome o;
    o.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        o.text = "failed (status " + std::to_string(status) + ")";
        return o;
    }
    const std::size_t space = out.find(' ');
    o.seconds = std::atof(out.c_str());
    o.text = space == std::string::npos ? out : out.substr(space + 1);
    while (!o.text.empty() && o.text.back() == '\n') o.text.pop_back();
    return o;
}

double load_average() {
    double l[1] = {0};
    return ::getloadavg(l, 1) == 1 ? l[0] : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--case") == 0) return run_case(argv[2], argv[3]);

    std::size_t tag_bytes = std::size_t{16} << 20;
    std::size_t playlist_bytes = std::size_t{16} << 20;
    std::size_t library_bytes = 9'000'000;
    fs::path root;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--tag-mib" && i + 1 < argc) tag_bytes = std::size_t(std::atoi(argv[++i])) << 20;
        else if (a == "--playlist-mib" && i + 1 < argc) playlist_bytes = std::size_t(std::atoi(argv[++i])) << 20;
        else if (a == "--library-mb" && i + 1 < argc) library_bytes = std::size_t(std::atoi(argv[++i])) * 1'000'000;
        else root = a;
    }
    const bool keep = !root.empty();
    if (root.empty()) root = fs::temp_directory_path() / ("qv-bench-hostile-" + std::to_string(::getpid()));
    fs::create_directories(root / "library");
    fs::create_directories(root / "empty");

    const fs::path tag = root / "tag.mp3";
    const fs::path unsync = root / "unsync.mp3";
    const fs::path playlist = root / "lines.m3u";
    write_tag_file(tag, tag_bytes, false);
    write_tag_file(unsync, tag_bytes, true);
    write_playlist(playlist, playlist_bytes);
    write_library(root / "library" / "music-library.json", library_bytes);

    const char* self = "/proc/self/exe";
    std::string self_path = fs::read_symlink(self).string();
    const Outcome floor = spawn_case(self_path.c_str(), "none", root);
    const Outcome app_floor = spawn_case(self_path.c_str(), "app-floor", root / "empty");
    std::printf("floor: %.1f MB for the process alone, %.1f MB with an application object (load %.1f)\n",
                floor.peak_mb, app_floor.peak_mb, load_average());
    std::printf("%-9s %9s %10s %10s %8s  %s\n", "case", "file MB", "peak MB", "per byte", "time s", "outcome");
    struct Row {
        const char* name;
        fs::path file;
        std::uint64_t bytes;
        const Outcome* floor;
        const char* goal;
    } rows[] = {
        {"tag", tag, fs::file_size(tag), &floor, "goal <= 150 MB and <= 1 s"},
        {"unsync", unsync, fs::file_size(unsync), &floor, "same tag, unsynchronised"},
        {"playlist", playlist, fs::file_size(playlist), &floor, "goal <= 300 MB"},
        {"library", root / "library", fs::file_size(root / "library" / "music-library.json"), &app_floor,
         "goal <= 10 x the file"},
    };
    for (const Row& r : rows) {
        const Outcome o = spawn_case(self_path.c_str(), r.name, r.file);
        const double above = o.peak_mb - r.floor->peak_mb;
        const double file_mb = static_cast<double>(r.bytes) / (1 << 20);
        std::printf("%-9s %9.1f %10.1f %10.1f %8.3f  %s (load %.1f; %s)\n", r.name, file_mb, above, above / file_mb,
                    o.seconds, o.text.substr(0, 90).c_str(), load_average(), r.goal);
    }
    if (!keep) fs::remove_all(root);
    return 0;
}
