// CPU time of one whole frame of the window during a show: the six panels in their default
// layout, two analysed tracks on the deck cards (one fading out, one playing) and a library of
// 100,000 tracks in the list panel.
//   headless (Dear ImGui without GL):  build/bench/frame_time
//   in a real window under Xvfb:       xvfb-run -a -s "-screen 0 1280x900x24" build/bench/frame_time --window
// Optional: --tracks N (library size, default 100000), --frames N (default 500).
//
// With --covers [folder], the same show paced at a frame every 30 ms, first at rest (--frames N
// frames), then with tracks whose tag carries a cover picture put on DECK B one after the other,
// until each picture is shown or refused and ten frames more: the frame time at rest, the worst
// frame during each cover's load and during all of them, and the worst against the rest's median
// (difference and ratio) and against the worst at rest. The pictures are every .jpg, .png and
// .bmp in the folder, or else made here with cjpeg and ffmpeg: a progressive 4096 x 4096 JPEG
// whose last scan comes 100 times more, a 4096 x 4096 BMP of 32 bits per pixel in runs of 8-bit
// indices (58 bytes), and a legal 4096 x 4096 PNG and progressive JPEG. Before the show, the CPU
// time of reading each picture's header and of decoding it on this thread, which is what
// refusing a hostile picture costs.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "app/decks/cover_textures.h"
#include "app/shell/create_app.h"
#include "app/shell/frame_update.h"
#include "app/shell/gui_shell.h"
#include "app/state/app_state.h"
#include "app/ui/fonts.h"
#include "library/track_tags.h"
#include "platform/image_decoder.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

namespace fs = std::filesystem;

struct Options {
    bool window = false;
    std::size_t tracks = 100'000;
    int frames = 500;
    bool covers = false;
    std::optional<fs::path> covers_from;  // a folder of pictures; none: made here
};

qv::Track analysed(const std::string& path, const std::string& title, float bpm, int seed) {
    qv::Track t;
    t.path = path;
    t.title = title;
    t.artist = "Bench Artist";
    t.album = "Bench Album";
    t.genre = "House";
    t.duration = qv::TimeSpan{240, 0};
    t.bpm = bpm;
    t.waveform.resize(640);
    for (int i = 0; i < 640; ++i) t.waveform[i] = 0.5f + 0.4f * std::sin(0.05f * i + seed);
    return t;
}

// Six panels, the show in the middle of a crossfade, and a large library (with `more` at its end).
void fill_show(qv::AppState& app, std::size_t tracks, std::vector<qv::Track> more = {}) {
    app.library.reserve(tracks);
    app.library.push_back(analysed("/music/bench/out.flac", "出ていく曲", 124.0f, 1));
    app.library.push_back(analysed("/music/bench/in.flac", "入ってくる曲", 128.0f, 2));
    for (std::size_t i = 2; i < tracks; ++i) {
        qv::Track t;
        t.path = "/music/library/" + std::to_string(i / 1000) + "/track" + std::to_string(i) + ".mp3";
        t.title = "曲 " + std::to_string(i);
        t.artist = "Artist " + std::to_string(i % 997);
        t.duration = qv::TimeSpan{180 + i % 120, 0};
        if (i % 3 == 0) t.bpm = 100.0f + static_cast<float>(i % 60);
        app.library.push_back(std::move(t));
    }
    for (qv::Track& t : more) app.library.push_back(std::move(t));
    app.queue = {app.library[0].path, app.library[1].path};
    app.queue_position = 1;
    app.playing = true;
    app.current_on_deck_b = true;
    app.position = qv::TimeSpan{12, 0};
    app.current_rate = 124.0f / 128.0f;
    app.current_peaks[0] = app.current_peaks[1] = 0.6f;
    app.outgoing_view = qv::OutgoingDeckView{app.library[0].path, qv::TimeSpan{228, 0}, 0.1f, 0.1f, false};
    app.monitor_on = false;
    // As after a start-up restore: the file holds these lists, so the once-a-second check
    // compares them and writes nothing.
    app.library_save.last_saved_lists = qv::take_saved_lists_snapshot(app.library, app.queue, app.library_revision);
}

qv::AppPlatform bench_platform(const qv::TextureUploader& upload, const std::filesystem::path& dir,
                               std::optional<qv::Receiver<qv::EngineCommand>>& commands,
                               std::optional<qv::Sender<qv::EngineEvent>>& events) {
    qv::AppPlatform p;
    // No engine: the frame's own cost is measured, and its commands are taken and dropped.
    p.spawn_engine = [&commands, &events] {
        auto [ctx, crx] = qv::channel<qv::EngineCommand>();
        auto [etx, erx] = qv::channel<qv::EngineEvent>();
        commands.emplace(std::move(crx));
        events.emplace(std::move(etx));
        return std::pair{std::move(ctx), std::move(erx)};
    };
    p.upload_texture = upload;
    p.now = [] { return Clock::now(); };
    p.files_dir = dir.string();
    p.credentials = std::make_unique<qv::platform::MemoryCredentialStore>();
    qv::use_installed_fonts(p);
    return p;
}

void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
    std::printf("%s over %zu frames: mean %.3f ms, median %.3f ms, p95 %.3f ms, max %.3f ms\n", what, ms.size(), mean,
                ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back());
}

void drain(std::optional<qv::Receiver<qv::EngineCommand>>& commands) {
    if (commands)
        while (commands->try_recv()) {
        }
}

// ---------------------------------------------------------------------------------------
// Cover pictures during a show.

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str()) == 0; }

std::string quote(const fs::path& p) {
    std::string out = "'";
    for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}

// CPU time of this thread: the machine's load does not stretch it as it stretches wall time.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The bytes from the last scan marker (the last 0xFF 0xDA: a scan's data never holds one) to the
// end-of-picture marker, `times` more times.
std::vector<std::uint8_t> with_last_scan_repeated(const std::vector<std::uint8_t>& jpeg, int times) {
    std::size_t at = jpeg.size() - 2;
    while (at > 0 && !(jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA)) --at;
    std::vector<std::uint8_t> out(jpeg.begin(), jpeg.end() - 2);
    const auto scan = jpeg.begin() + static_cast<std::ptrdiff_t>(at);
    for (int i = 0; i < times; ++i) out.insert(out.end(), scan, jpeg.end() - 2);
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// The pictures in `from`, or else made in `dir`; empty when one cannot be made.
std::vector<fs::path> cover_pictures(const fs::path& dir, const std::optional<fs::path>& from) {
    std::vector<fs::path> out;
    if (from) {
        for (const auto& e : fs::directory_iterator(*from)) {
            const std::string ext = e.path().extension().string();
            if (e.is_regular_file() && (ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".bmp"))
                out.push_back(e.path());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // A flat grey picture, as in the scan-repeated JPEG found by fuzzing, and a test card.
    const fs::path grey = dir / "grey.ppm", card = dir / "card.ppm";
    {
        std::ofstream ppm(grey, std::ios::binary);
        ppm << "P6 4096 4096 255\n" << std::string(std::size_t{4096} * 4096 * 3, '\x80');
    }
    const fs::path progressive = dir / "grey-progressive.jpg";
    const fs::path card_png = dir / "legal-4096-card.png", card_jpeg = dir / "legal-4096-card-progressive.jpg";
    if (!run("cjpeg -progressive -outfile " + quote(progressive) + " " + quote(grey)) ||
        !run("ffmpeg -nostdin -y -f lavfi -i testsrc=size=4096x4096:rate=1 -frames:v 1 " + quote(card)) ||
        !run("ffmpeg -nostdin -y -i " + quote(card) + " -frames:v 1 " + quote(card_png)) ||
        !run("cjpeg -quality 90 -progressive -outfile " + quote(card_jpeg) + " " + quote(card)))
        return {};
    const fs::path repeated = dir / "progressive-scan-repeated-100.jpg";
    write_file(repeated, with_last_scan_repeated(read_file(progressive), 100));
    // 4096 x 4096 at 32 bits per pixel in runs of 8-bit indices: a run of 255 pixels, then the
    // end of the picture.
    const fs::path runs = dir / "bmp-rle8-32bit-4096x4096-58-bytes.bmp";
    write_file(runs, {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 0, 0x10, 0, 0, 0, 0x10, 0, 0, 1, 0,
                      32, 0, 1, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      0xFF, 0x00, 0x00, 0x01});
    return {repeated, runs, card_png, card_jpeg};
}

// An MP3 whose ID3v2.3 tag holds `picture` as its front cover, before `body` (MPEG audio).
void write_mp3_with_cover(const fs::path& mp3, const std::vector<std::uint8_t>& picture,
                          const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> apic = {0};  // ISO-8859-1 texts
    for (char c : std::string("image/jpeg")) apic.push_back(static_cast<std::uint8_t>(c));
    apic.insert(apic.end(), {0, 3, 0});  // end of the type, front cover, no description
    apic.insert(apic.end(), picture.begin(), picture.end());
    const auto n = static_cast<std::uint32_t>(apic.size());
    std::vector<std::uint8_t> frames = {'A', 'P', 'I', 'C', static_cast<std::uint8_t>(n >> 24),
                                        static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                                        static_cast<std::uint8_t>(n), 0, 0};
    frames.insert(frames.end(), apic.begin(), apic.end());
    const auto size = static_cast<std::uint32_t>(frames.size());
    std::vector<std::uint8_t> out = {'I', 'D', '3', 3, 0, 0};  // version 2.3, no flags, then the size, 7 bits a byte
    for (int shift : {21, 14, 7, 0}) out.push_back(static_cast<std::uint8_t>(size >> shift & 0x7F));
    out.insert(out.end(), frames.begin(), frames.end());
    out.insert(out.end(), body.begin(), body.end());
    write_file(mp3, out);
}

struct CoverCase {
    std::string name;
    std::uintmax_t bytes = 0;
    fs::path mp3;
};

// What refusing (or decoding) each picture costs, on this thread, before the show.
void report_refusal_costs(const std::vector<fs::path>& pictures) {
    (void)qv::decode_cover_picture({}, 1);  // loads the decoders' module first
    std::printf("CPU time on one thread, header alone and whole decode (the header included):\n");
    for (const fs::path& p : pictures) {
        const auto bytes = read_file(p);
        const double t0 = thread_cpu_ms();
        const auto header = qv::platform::read_image_header(bytes);
        const double t1 = thread_cpu_ms();
        const auto decoded = qv::decode_cover_picture(bytes, qv::kMaxCoverSide);
        const double t2 = thread_cpu_ms();
        const std::string outcome = decoded ? "decoded " + std::to_string(decoded->width) + " x " +
                                                  std::to_string(decoded->height)
                                            : decoded.error();
        std::printf("  %-44s %9zu bytes  header %7.3f ms  decode %8.1f ms  %s\n", p.filename().string().c_str(),
                    bytes.size(), t1 - t0, t2 - t1, outcome.c_str());
    }
}

// The show at rest, then each cover track on DECK B in turn until its picture is shown or
// refused, and ten frames more.
class CoverLoads {
public:
    CoverLoads(std::vector<CoverCase> cases, std::size_t rest_frames)
        : cases_(std::move(cases)), results_(cases_.size()), rest_frames_(rest_frames) {}

    void before_frame(qv::AppState& app) {
        if (rest_.size() < rest_frames_ || next_ >= cases_.size() || started_) return;
        // The next track on the deck, as after a change of tracks; the library file is taken as
        // saved with it (its save of 100,000 tracks is not what is measured here).
        app.queue[1] = cases_[next_].mp3.string();
        app.library_save.last_saved_lists = qv::take_saved_lists_snapshot(app.library, app.queue, app.library_revision);
        started_ = true;
        started_at_ = Clock::now();
        frames_after_ = 0;
    }

    // False once every cover is through.
    bool after_frame(qv::AppState& app, double ms) {
        if (rest_.size() < rest_frames_) {
            rest_.push_back(ms);
            return true;
        }
        if (next_ >= cases_.size()) return false;
        Result& r = results_[next_];
        r.frames.push_back(ms);
        if (!r.settled_ms) {
            const std::string path = cases_[next_].mp3.string();
            const qv::Track& t = app.library[*app.library.find(path)];
            const double since = Ms(Clock::now() - started_at_).count();
            if (app.cover_textures.find(path)) r.outcome = "shown";
            else if (app.cover_textures.failed_before(path, t.cover_art)) r.outcome = "refused";
            else if (since > 120'000) r.outcome = "not there after 120 s";
            if (r.outcome) r.settled_ms = since;
        } else if (++frames_after_ >= 10) {
            ++next_;
            started_ = false;
        }
        return next_ < cases_.size();
    }

    void print() const {
        std::vector<double> rest = rest_;
        std::sort(rest.begin(), rest.end());
        const double median = rest[rest.size() / 2];
        std::printf("at rest over %zu frames 30 ms apart: median %.3f ms, p95 %.3f ms, max %.3f ms\n", rest.size(),
                    median, rest[rest.size() * 95 / 100], rest.back());
        double worst = 0;
        for (std::size_t i = 0; i < cases_.size(); ++i) {
            const Result& r = results_[i];
            const double w = r.frames.empty() ? 0 : *std::max_element(r.frames.begin(), r.frames.end());
            worst = std::max(worst, w);
            std::printf("  %-44s %9ju bytes: %s after %.0f ms; worst of its %zu frames %.3f ms\n",
                        cases_[i].name.c_str(), cases_[i].bytes, r.outcome ? r.outcome : "?", r.settled_ms.value_or(0),
                        r.frames.size(), w);
        }
        std::printf("worst frame during the cover loads %.3f ms; against the median at rest: +%.3f ms, %.1f x; "
                    "against the worst at rest: %+.3f ms\n",
                    worst, worst - median, worst / median, worst - rest.back());
    }

private:
    struct Result {
        std::vector<double> frames;
        const char* outcome = nullptr;
        std::optional<double> settled_ms;
    };
    std::vector<CoverCase> cases_;
    std::vector<Result> results_;
    std::size_t rest_frames_;
    std::vector<double> rest_;
    std::size_t next_ = 0;
    bool started_ = false;
    Clock::time_point started_at_;
    int frames_after_ = 0;
};

// The tracks whose covers are `pictures`, read from their files as adding them reads them.
std::optional<std::vector<qv::Track>> cover_tracks(const fs::path& dir, const std::vector<fs::path>& pictures,
                                                   std::vector<CoverCase>& cases) {
    const fs::path body = dir / "body.mp3";
    if (!run("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=1 -c:a libmp3lame -id3v2_version 0 " +
             quote(body)))
        return std::nullopt;
    const auto audio = read_file(body);
    std::vector<qv::Track> tracks;
    for (const fs::path& p : pictures) {
        const fs::path mp3 = dir / (p.stem().string() + ".mp3");
        write_mp3_with_cover(mp3, read_file(p), audio);
        qv::Track t = qv::build_track(mp3.string());
        if (!t.cover_art) return std::nullopt;
        t.title = p.filename().string();
        tracks.push_back(std::move(t));
        cases.push_back({p.filename().string(), fs::file_size(p), mp3});
    }
    return tracks;
}

// The cover tracks and the show's course with them (--covers).
struct Covers {
    std::vector<qv::Track> tracks;
    CoverLoads loads;
};

constexpr int kWarmUpFrames = 20;
constexpr auto kShowFrame = std::chrono::milliseconds(30);  // the window's repaint during a show

int headless(const Options& o, const std::filesystem::path& dir, std::optional<Covers> covers) {
    ImGuiContext* gui = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(960, 840);
    io.DeltaTime = 1.0f / 30.0f;
    std::optional<qv::Receiver<qv::EngineCommand>> commands;
    std::optional<qv::Sender<qv::EngineEvent>> events;
    std::uintptr_t next_texture = 0;
    auto upload = [&](const std::string&, int, int, const std::uint8_t*) {
        return reinterpret_cast<qv::TextureId>(++next_texture);
    };
    auto app = qv::create_app_state(bench_platform(upload, dir, commands, events), {});
    fill_show(*app, o.tracks, covers ? std::move(covers->tracks) : std::vector<qv::Track>{});
    auto one_frame = [&] {
        qv::ShellFrame frame;
        frame.inner_size = qv::InnerSize{960, 840};
        const auto t0 = Clock::now();
        ImGui::NewFrame();
        update_frame(*app, frame);
        ImGui::Render();
        const double ms = Ms(Clock::now() - t0).count();
        drain(commands);
        return ms;
    };
    std::vector<double> times;
    for (int i = 0; i < (covers ? kWarmUpFrames : o.frames + kWarmUpFrames); ++i) {
        const double ms = one_frame();
        if (i >= kWarmUpFrames) times.push_back(ms);
    }
    if (covers) {
        auto tick = Clock::now();
        bool going = true;
        while (going) {
            tick += kShowFrame;
            std::this_thread::sleep_until(tick);
            covers->loads.before_frame(*app);
            going = covers->loads.after_frame(*app, one_frame());
        }
        std::printf("library %zu tracks; headless whole frame (NewFrame + update + Render)\n", app->library.size());
        covers->loads.print();
    } else {
        const ImDrawData* dd = ImGui::GetDrawData();
        std::printf("library %zu tracks; last frame: %d draw lists, %d vertices, %d indices\n", app->library.size(),
                    dd->CmdListsCount, dd->TotalVtxCount, dd->TotalIdxCount);
        report("headless whole frame (NewFrame + update + Render)", times);
    }
    app.reset();
    ImGui::DestroyContext(gui);
    return 0;
}

class Timed : public qv::ShellApp {
public:
    Timed(const qv::CreationContext& ctx, const Options& o, const std::filesystem::path& dir,
          std::optional<Covers>& covers)
        : o_(o), covers_(covers) {
        app_ = qv::create_app_state(bench_platform(ctx.upload_texture, dir, commands_, events_), {});
        fill_show(*app_, o.tracks, covers ? std::move(covers->tracks) : std::vector<qv::Track>{});
    }
    void update(qv::ShellFrame& frame) override {
        const auto t0 = Clock::now();
        if (frames_ > kWarmUpFrames) periods_.push_back(Ms(t0 - last_).count());
        last_ = t0;
        const bool measured = covers_ && frames_ >= kWarmUpFrames;
        if (measured) covers_->loads.before_frame(*app_);
        update_frame(*app_, frame);
        const double ms = Ms(Clock::now() - t0).count();
        if (frames_ >= kWarmUpFrames) updates_.push_back(ms);
        drain(commands_);
        ++frames_;
        if (covers_) {
            if (measured && !covers_->loads.after_frame(*app_, ms)) frame.close_window();
            frame.request_repaint_after(kShowFrame);
            return;
        }
        if (frames_ == o_.frames + kWarmUpFrames + 1) frame.close_window();
        frame.request_repaint();
    }
    void on_exit() override {
        if (covers_) {
            std::printf("library %zu tracks; window: update (build of the frame, cover uploads included)\n",
                        app_->library.size());
            covers_->loads.print();
            return;
        }
        report("window: update (build of the frame)", updates_);
        report("window: frame to frame (build, GL draw, swap)", periods_);
    }

private:
    Options o_;
    std::optional<Covers>& covers_;
    std::optional<qv::Receiver<qv::EngineCommand>> commands_;
    std::optional<qv::Sender<qv::EngineEvent>> events_;
    std::unique_ptr<qv::AppState> app_;
    int frames_ = 0;
    Clock::time_point last_;
    std::vector<double> updates_, periods_;
};

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--window") == 0) o.window = true;
        if (std::strcmp(argv[i], "--tracks") == 0 && i + 1 < argc) o.tracks = std::max<std::size_t>(2, std::stoul(argv[++i]));
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) o.frames = std::max(1, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--covers") == 0) {
            o.covers = true;
            if (i + 1 < argc && argv[i + 1][0] != '-') o.covers_from = argv[++i];
        }
    }
    if (!std::getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    // A scratch folder for the program's files: the frame's periodic saves go there.
    const auto dir = std::filesystem::temp_directory_path() / "qv-bench-frame-time";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::optional<Covers> covers;
    if (o.covers) {
        const fs::path made = dir / "covers";
        fs::create_directories(made);
        const auto pictures = cover_pictures(made, o.covers_from);
        std::vector<CoverCase> cases;
        auto tracks = pictures.empty() ? std::nullopt : cover_tracks(made, pictures, cases);
        if (!tracks) {
            std::fprintf(stderr, "Error: no cover pictures (cjpeg and ffmpeg make them)\n");
            return 1;
        }
        report_refusal_costs(pictures);
        covers.emplace(Covers{std::move(*tracks), CoverLoads(std::move(cases), static_cast<std::size_t>(o.frames))});
    }
    if (!o.window) return headless(o, dir, std::move(covers));
    qv::WindowOptions options;
    auto result = qv::run_gui_shell("frame time", options, [&](const qv::CreationContext& ctx) {
        return std::make_unique<Timed>(ctx, o, dir, covers);
    });
    if (!result) {
        std::fprintf(stderr, "Error: %s\n", result.error().c_str());
        return 1;
    }
    return 0;
}
