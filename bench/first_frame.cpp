// Start to first frame: the program's start (window, application object, first frame shown)
// against a plain SDL2 + OpenGL 3 window of the same size and attributes (`first_frame_plain`),
// in interleaved pairs of fresh processes in one run, timed from the spawn of each process; the
// ratio of the medians is the figure. The program's start is split into the process start (loading
// its libraries), the window set-up, each step of the application object's creation, and the first
// frame. Work that lands after the first frame (font rebuilds) is timed on the main thread.
// Last, one more start draws frames back to back to give the frame time of the window at rest.
// Run under a display:
//   xvfb-run -a -s "-screen 0 1280x900x24" build/test/bench/first_frame [--library N] [--rounds R]
// With `--library N` the program's folder holds a music-library.json of N tracks (hard links to a
// few tagged MP3s made with ffmpeg), restored at start as an operator's library is. The stream
// password is read from an in-memory store unless `--system-keyring` is given.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "app/shell/create_app.h"
#include "app/shell/frame_update.h"
#include "app/shell/gui_shell.h"
#include "app/shell/program_entry.h"
#include "app/state/app_state.h"
#include "layout/layout_prefs.h"
#include "library/music_library_file.h"
#include "platform/modules.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// ---- The child: the program's start, reporting "name <ns>" lines on standard output. ----

void report(const char* name, long long ns) { std::printf("%s %lld\n", name, ns); }

class Timed : public qv::ShellApp {
public:
    Timed(std::unique_ptr<qv::AppState> app, bool at_rest, long long deadline_after_first)
        : app_(std::move(app)), at_rest_(at_rest), linger_ns_(deadline_after_first) {}

    void update(qv::ShellFrame& frame) override {
        const long long start = now_ns();
        if (frames_ == 0) report("first_update", start);
        if (frames_ == 1) report("first_frame", start);  // the first frame has been swapped by now
        if (rebuild_pending_frame_) {
            // The frame before, the font work after it and the atlas's upload, until this frame.
            report("font_work_frame_ms_x1000", (start - rebuild_frame_start_) / 1000);
            report("font_work_upload_ms_x1000", (start - rebuild_end_) / 1000);
            rebuild_pending_frame_ = false;
        }
        update_frame(*app_, frame);
        if (frames_ == 0) report("first_update_end", now_ns());
        ++frames_;
        if (auto work = frame.font_rebuild()) {
            // Times the work itself; the shell then uploads the atlas and draws the next frame.
            frame.rebuild_fonts([this, work, start] {
                const long long t0 = now_ns();
                work();
                rebuild_end_ = now_ns();
                ++font_works_;
                report("font_work_at", t0);
                report("font_work_ms_x1000", (rebuild_end_ - t0) / 1000);
                rebuild_frame_start_ = start;
                rebuild_pending_frame_ = true;
            });
        }
        if (at_rest_) {
            if (frames_ == 10) rest_from_ = start;
            if (frames_ == 10 + kRestFrames) {
                report("rest_frame_us", (start - rest_from_) / 1000 / kRestFrames);
                frame.close_window();
            }
            frame.request_repaint();
            return;
        }
        if (frames_ == 1) {
            frame.request_repaint();  // the second frame's start marks the first one shown
            first_shown_ = start;
        }
        // The modules load behind the first frame: frames are drawn back to back until they are
        // in, and the longest of those frames is the cost the operator could see.
        if (frames_ >= 2 && !modules_at_) {
            longest_loading_frame_ = std::max(longest_loading_frame_, start - previous_start_);
            if (qv::platform::modules_settled()) {
                modules_at_ = start;
                report("modules_settled", start);
                report("longest_frame_while_loading_us", longest_loading_frame_ / 1000);
            } else {
                frame.request_repaint();
            }
        }
        previous_start_ = start;
        // Lingers after the first frame, at the program's own pace, for the work that lands later.
        if (frames_ > 1 && start - first_shown_ > linger_ns_) frame.close_window();
    }
    void on_exit() override { save_on_exit(*app_); }

    static constexpr int kRestFrames = 300;
    std::unique_ptr<qv::AppState> app_;
    bool at_rest_ = false;
    long long linger_ns_ = 0;
    int frames_ = 0;
    int font_works_ = 0;
    long long first_shown_ = 0, rest_from_ = 0;
    long long previous_start_ = 0, longest_loading_frame_ = 0, modules_at_ = 0;
    long long rebuild_frame_start_ = 0, rebuild_end_ = 0;
    bool rebuild_pending_frame_ = false;
};

int run_child(const std::string& dir, bool at_rest, bool system_keyring) {
    report("main", now_ns());
    const auto prefs = qv::load_layout_prefs_from(dir + "/layout-settings.json");
    const auto options = qv::window_options(false, {prefs.window_size[0], prefs.window_size[1]});
    auto result = qv::run_gui_shell(qv::kWindowTitle, options, [&](const qv::CreationContext& ctx) {
        report("window_up", now_ns());
        qv::AppPlatform p = qv::real_app_platform(ctx);
        p.files_dir = dir;
        if (!system_keyring) p.credentials = std::make_unique<qv::platform::MemoryCredentialStore>();
        p.on_start_step = [](const char* step) {
            std::string key = std::string("step:") + step;
            std::replace(key.begin(), key.end(), ' ', '_');
            report(key.c_str(), now_ns());
        };
        auto app = qv::create_app_state(std::move(p), {});
        report("created", now_ns());
        report("library_tracks", static_cast<long long>(app->library.size()));
        return std::make_unique<Timed>(std::move(app), at_rest, 4'000'000'000LL);
    });
    std::fflush(stdout);
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().c_str());
        std::_Exit(1);
    }
    std::_Exit(0);  // detached threads may still run, as in the program
}

// A fresh process loads each module in turn: what a first START, import or dialog would wait for
// if it came before the loading behind the first frame had brought the module in.
int run_module_loads() {
    long long t = now_ns();
    const bool media = qv::platform::media_module().has_value();
    report("load_media_us", (now_ns() - t) / 1000);
    t = now_ns();
    const bool dialogs = qv::platform::dialogs_module().has_value();
    report("load_dialogs_us", (now_ns() - t) / 1000);
    t = now_ns();
    const bool keyring = qv::platform::keyring_module().has_value();
    report("load_keyring_us", (now_ns() - t) / 1000);
    report("first_frame", 0);  // marks the run as complete for the reader
    std::fflush(stdout);
    std::_Exit(media && dialogs && keyring ? 0 : 1);
}

// ---- The parent. ----

// N tracks on disk and a library file that names them. ext4 allows about 65,000 links to one
// file, so every 50,000 tracks get a copy of the tagged MP3 of their own.
bool write_library(const std::filesystem::path& dir, std::size_t n) {
    const auto music = dir / "music";
    std::filesystem::create_directories(music);
    const auto base = music / "base.mp3";
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=2 -ar 44100 "
                            "-metadata title='ベンチ曲' -metadata artist='Bench Artist' -metadata TBPM=124 '" +
                            base.string() + "'";
    if (std::system(cmd.c_str()) != 0) return false;
    constexpr std::size_t kLinksPerFile = 50'000;
    std::vector<qv::Track> tracks(n);
    std::filesystem::path target = base;
    for (std::size_t i = 0; i < n; ++i) {
        std::error_code ec;
        if (i > 0 && i % kLinksPerFile == 0) {
            target = music / ("base" + std::to_string(i / kLinksPerFile) + ".mp3");
            std::filesystem::copy_file(base, target, std::filesystem::copy_options::overwrite_existing, ec);
            if (ec) return false;
        }
        const auto path = music / ("track" + std::to_string(i) + ".mp3");
        std::filesystem::create_hard_link(target, path, ec);
        if (ec) {
            std::fprintf(stderr, "Error: %s: %s\n", path.c_str(), ec.message().c_str());
            return false;
        }
        tracks[i].path = path.string();
        tracks[i].title = "ベンチ曲";
        tracks[i].artist = "Bench Artist";
        tracks[i].duration = qv::TimeSpan{2, 0};
    }
    std::vector<std::string> queue;
    for (std::size_t i = 0; i < std::min<std::size_t>(n, 20); ++i) queue.push_back(tracks[i].path);
    auto text = qv::saved_lists_to_json(tracks, queue);
    if (!text) return false;
    std::ofstream out(dir / "music-library.pristine", std::ios::binary);
    out.write(text->data(), static_cast<std::streamsize>(text->size()));
    return static_cast<bool>(out);
}

// Every start finds the folder as the first did: the library file as made, no settings, no cache.
void reset_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    for (const char* name : {"layout-settings.json", "stream-settings.json", "music-library.json"})
        std::filesystem::remove(dir / name, ec);
    std::filesystem::remove_all(dir / "AnalysisCache", ec);
    if (std::filesystem::exists(dir / "music-library.pristine"))
        std::filesystem::copy_file(dir / "music-library.pristine", dir / "music-library.json", ec);
}

struct Run {
    long long spawned = 0;
    std::map<std::string, long long> values;
    std::vector<std::pair<std::string, long long>> ordered;
    bool ok = false;

    long long at(const std::string& key) const {
        const auto it = values.find(key);
        return it == values.end() ? -1 : it->second;
    }
    double ms_from_spawn(const std::string& key) const { return (at(key) - spawned) / 1e6; }
};

Run spawn_and_read(const std::vector<std::string>& args) {
    Run run;
    int fds[2];
    if (pipe(fds) != 0) return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    run.spawned = now_ns();
    const int err = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        std::fprintf(stderr, "Error: cannot start %s: %s\n", argv[0], std::strerror(err));
        return run;
    }
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t end = std::min(text.find('\n', pos), text.size());
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        const std::string key = line.substr(0, blank);
        const long long value = std::atoll(line.c_str() + blank + 1);
        // The first report of a name counts (a later font rebuild repeats the names).
        if (run.values.emplace(key, value).second) run.ordered.emplace_back(key, value);
    }
    if (!run.values.count("first_frame")) run.ok = false;
    return run;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2.0;
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t library = 0;
    int rounds = 5;
    bool system_keyring = false;
    std::optional<std::string> child_dir;
    bool at_rest = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--library" && i + 1 < argc) library = std::stoul(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--system-keyring") system_keyring = true;
        else if (a == "--child" && i + 1 < argc) child_dir = argv[++i];
        else if (a == "--at-rest") at_rest = true;
        else if (a == "--module-loads") return run_module_loads();
    }
    if (!std::getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (child_dir) return run_child(*child_dir, at_rest, system_keyring);

    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string plain = (self.parent_path() / "first_frame_plain").string();
    const auto dir = std::filesystem::temp_directory_path() / "qv-bench-first-frame";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    if (library > 0 && !write_library(dir, library)) {
        std::fprintf(stderr, "Error: could not make the library of %zu tracks (ffmpeg?)\n", library);
        return 1;
    }
    std::printf("load average before: %s\n", load_average().c_str());
    std::vector<std::string> app_args = {self.string(), "--child", dir.string()};
    if (system_keyring) app_args.push_back("--system-keyring");
    const auto prefs_size = qv::LayoutPrefs{}.window_size;
    const std::vector<std::string> plain_args = {plain, std::to_string(static_cast<int>(prefs_size[0])),
                                                 std::to_string(static_cast<int>(prefs_size[1]))};

    std::vector<Run> apps, plains;
    for (int r = 0; r < rounds; ++r) {
        // Interleaved, and the order swapped every round, so a drift of the machine's load hits both.
        for (int k = 0; k < 2; ++k) {
            const bool app_now = (k == 0) == (r % 2 == 1);
            reset_folder(dir);
            Run run = spawn_and_read(app_now ? app_args : plain_args);
            if (!run.ok) {
                std::fprintf(stderr, "Error: the %s start failed\n", app_now ? "program's" : "plain window's");
                return 1;
            }
            (app_now ? apps : plains).push_back(std::move(run));
        }
        std::printf("round %d: program %.1f ms, plain window %.1f ms\n", r + 1, apps.back().ms_from_spawn("first_frame"),
                    plains.back().ms_from_spawn("first_frame"));
    }

    auto med = [](const std::vector<Run>& runs, auto f) {
        std::vector<double> v;
        for (const Run& r : runs) v.push_back(f(r));
        return median(std::move(v));
    };
    const double app_total = med(apps, [](const Run& r) { return r.ms_from_spawn("first_frame"); });
    const double plain_total = med(plains, [](const Run& r) { return r.ms_from_spawn("first_frame"); });
    std::vector<double> pair_ratios;
    for (int r = 0; r < rounds; ++r)
        pair_ratios.push_back(apps[r].ms_from_spawn("first_frame") / plains[r].ms_from_spawn("first_frame"));

    std::printf("\nlibrary restored: %lld tracks\n", apps.front().at("library_tracks"));
    std::printf("start to first frame shown, medians of %d interleaved pairs:\n", rounds);
    std::printf("  plain SDL2 + GL 3 window: %.1f ms (process start to main %.1f ms, main to window and GL context\n"
                "    %.1f ms, its one frame %.1f ms)\n",
                plain_total, med(plains, [](const Run& r) { return r.ms_from_spawn("main"); }),
                med(plains, [](const Run& r) { return (r.at("window_up") - r.at("main")) / 1e6; }),
                med(plains, [](const Run& r) { return (r.at("first_frame") - r.at("window_up")) / 1e6; }));
    std::printf("  the program:              %.1f ms\n", app_total);
    std::printf("  ratio of the medians: %.2f x; median of the pairs' ratios: %.2f x\n", app_total / plain_total,
                median(pair_ratios));
    // The same from the start of `main`, without the loading of the shared libraries.
    const auto from_main = [](const Run& r) { return (r.at("first_frame") - r.at("main")) / 1e6; };
    const double app_main = med(apps, from_main);
    const double plain_main = med(plains, from_main);
    std::vector<double> main_ratios;
    for (int r = 0; r < rounds; ++r) main_ratios.push_back(from_main(apps[r]) / from_main(plains[r]));
    std::printf("from the start of main: program %.1f ms, plain window %.1f ms; ratio of the medians %.2f x,\n"
                "  median of the pairs' ratios %.2f x\n",
                app_main, plain_main, app_main / plain_main, median(main_ratios));

    // The program's split, each a median of the step's own durations.
    std::printf("the program's start, step by step (medians):\n");
    auto between = [&](const char* label, const std::string& from, const std::string& to) {
        std::printf("  %-58s %7.1f ms\n", label,
                    med(apps, [&](const Run& r) { return (r.at(to) - (from.empty() ? r.spawned : r.at(from))) / 1e6; }));
    };
    between("process start to main (loading the libraries)", "", "main");
    between("window, GL context and GUI set up", "main", "window_up");
    std::string prev = "window_up";
    for (const auto& [key, value] : apps.front().ordered) {
        if (key.rfind("step:", 0) != 0) continue;
        std::string label = "  creation: " + key.substr(5);
        std::replace(label.begin(), label.end(), '_', ' ');
        between(label.c_str(), prev, key);
        prev = key;
    }
    between("the application object's creation, in all", "window_up", "created");
    between("first frame: GL objects and font texture (backend set-up)", "created", "first_update");
    between("first frame: the per-frame update", "first_update", "first_update_end");
    between("first frame: drawing and swap", "first_update_end", "first_frame");

    // Font work after the first frame: each start reports what landed in its first seconds.
    std::vector<double> at, work, frame, upload;
    int count = 0;
    for (const Run& r : apps) {
        if (r.at("font_work_at") < 0) continue;
        ++count;
        at.push_back((r.at("font_work_at") - r.at("first_frame")) / 1e6);
        work.push_back(r.at("font_work_ms_x1000") / 1e3);
        if (r.at("font_work_frame_ms_x1000") >= 0) frame.push_back(r.at("font_work_frame_ms_x1000") / 1e3);
        if (r.at("font_work_upload_ms_x1000") >= 0) upload.push_back(r.at("font_work_upload_ms_x1000") / 1e3);
    }
    if (count == 0) {
        std::printf("font work after the first frame: none within 4 s\n");
    } else {
        std::printf("font work after the first frame (%d of %d starts; the first one, medians):\n", count, rounds);
        std::printf("  landed %.1f ms after the first frame; on the main thread %.1f ms, atlas upload %.1f ms;\n"
                    "  that frame, work and upload included: %.1f ms\n",
                    median(at), median(work), median(upload), median(frame));
    }

    std::vector<double> settled, longest;
    for (const Run& r : apps) {
        if (r.at("modules_settled") < 0) continue;
        settled.push_back((r.at("modules_settled") - r.at("first_frame")) / 1e6);
        longest.push_back(r.at("longest_frame_while_loading_us") / 1e3);
    }
    if (!settled.empty())
        std::printf("modules (decoders, dialogs, password store) loaded behind the first frame (%zu of %d starts,\n"
                    "  medians): in %.1f ms after it; the longest frame meanwhile (drawn back to back) %.1f ms\n",
                    settled.size(), rounds, median(settled), median(longest));
    std::vector<double> load_media, load_dialogs, load_keyring;
    for (int r = 0; r < std::min(rounds, 5); ++r) {
        const Run loads = spawn_and_read({self.string(), "--module-loads"});
        if (!loads.ok) {
            std::printf("a module failed to load in a fresh process\n");
            break;
        }
        load_media.push_back(loads.at("load_media_us") / 1e3);
        load_dialogs.push_back(loads.at("load_dialogs_us") / 1e3);
        load_keyring.push_back(loads.at("load_keyring_us") / 1e3);
    }
    if (!load_media.empty())
        std::printf("a module's load on first use in a fresh process (median of %zu): decoders %.1f ms, then\n"
                    "  dialogs %.1f ms, then password store %.1f ms\n",
                    load_media.size(), median(load_media), median(load_dialogs), median(load_keyring));

    reset_folder(dir);
    std::vector<std::string> rest_args = app_args;
    rest_args.push_back("--at-rest");
    const Run rest = spawn_and_read(rest_args);
    if (rest.ok) std::printf("mean frame time of the window at rest: %.3f ms over %d frames\n",
                             rest.at("rest_frame_us") / 1e3, Timed::kRestFrames);
    std::printf("load average after: %s\n", load_average().c_str());
    std::filesystem::remove_all(dir);
    return 0;
}
