/*
 * Runs the app without a real window or engine: a test creates the app on fake platform services,
 * draws single frames and inspects the commands that reach the engine's end of a channel. SetUp
 * makes the ImGui context and a fresh folder before the first create_app, and a test may call
 * create_app again after changing the services. Every frame helper ends in run_frame, which wraps
 * update_frame between NewFrame and Render. The remaining helpers decide when a picture may be
 * taken and hold analysis jobs until released.
 */
#include "app/support/app_fixture.h"
#include "app/support/test_platform.h"

#include <condition_variable>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <thread>
#include <variant>

#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image_write.h>

#include "app/shell/create_app.h"
#include "app/shell/frame_update.h"
#include "app/ui/fonts.h"
#include "beats/beat_map.h"

namespace qv::testing {

// The fake keeps the receiving end of the commands and the sending end of the events; the app gets
// the opposite ends. Connecting again replaces both kept ends, so commands still queued for an
// earlier app are gone.
std::pair<Sender<EngineCommand>, Receiver<EngineEvent>> FakeEngine::connect() {
    auto [ctx, crx] = channel<EngineCommand>();
    auto [etx, erx] = channel<EngineEvent>();
    commands.emplace(std::move(crx));
    events.emplace(std::move(etx));
    return std::pair{std::move(ctx), std::move(erx)};
}

// Drains without blocking, so each call returns only what was sent since the previous one.
// connect() must have run before.
std::vector<EngineCommand> FakeEngine::take_commands() {
    std::vector<EngineCommand> out;
    while (auto c = commands->try_recv()) out.push_back(std::move(*c));
    return out;
}

std::vector<std::string> command_names(const std::vector<EngineCommand>& all, bool skip_mix_settings) {
    // Indexed by the variant's index(), so the order must follow the alternatives of
    // EngineCommand. The assertion below catches a wrong count, not a wrong order.
    static constexpr const char* names[] = {"Load", "PrepareNext",      "SetBeatMap",     "Stop",   "SetPaused",   "SetBpm",
                                            "Seek", "SetMonitorVolume", "SetMixSettings", "SetMic", "SetStreamTap"};
    static_assert(std::size(names) == std::variant_size_v<EngineCommand>, "a command without its name");
    std::vector<std::string> out;
    for (const auto& c : all) {
        if (skip_mix_settings && std::holds_alternative<command::SetMixSettings>(c)) continue;
        out.push_back(names[c.index()]);
    }
    return out;
}

std::filesystem::path fresh_test_dir() {
    const char* base = std::getenv("QV_TEST_TMP");
    std::filesystem::path root = base ? base : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(root);
    std::string tmpl = (root / "app-XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the mutable string, and creates a folder no other
    // run shares.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

bool has_display() { return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"); }

// Asks for another frame each time, so that a screenshot requested earlier gets a frame to arrive
// in.
void keep_screenshot(ShellFrame& frame, std::optional<Screenshot>& out) {
    for (auto& shot : frame.screenshots) {
        out = std::move(shot);
        frame.close_window();
    }
    frame.request_repaint();
}

// False while the picture could still change by itself: a font rebuild is pending, a top-level
// window is still hidden for measuring, or a table drawn in this frame is still fitting its
// columns.
bool frame_settled(const ShellFrame& frame) {
    if (frame.font_rebuild()) return false;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    for (const ImGuiWindow* w : g.Windows)
        // Child windows may stay hidden for good (scrolled out of their parent's view).
        if (w->Active && !(w->Flags & ImGuiWindowFlags_ChildWindow) && w->Hidden) return false;
    // A new table fits its shown columns to their contents over its first frames.
    for (int n = 0; n < g.Tables.GetMapSize(); ++n)
        if (const ImGuiTable* t = g.Tables.TryGetMapData(n); t && t->LastFrameActive == g.FrameCount)
            for (int c = 0; c < t->ColumnsCount; ++c) {
                const ImGuiTableColumn& col = t->Columns[c];
                if (col.IsEnabled && (col.AutoFitQueue != 0 || col.CannotSkipItemsQueue != 0)) return false;
            }
    return true;
}

bool window_has_size(const ShellFrame& frame, float width, float height) {
    return frame.inner_size && frame.inner_size->width == width && frame.inner_size->height == height;
}

// Requests one screenshot at the first frame that is both ready and settled, then keeps frames
// coming until it arrives. Past the deadline the window closes without a picture; once requested,
// the deadline no longer counts.
void PictureWhenReady::frame(ShellFrame& frame, bool ready) {
    for (auto& shot : frame.screenshots) {
        out_ = std::move(shot);
        if (close_) frame.close_window();
    }
    if (!requested_) {
        ++frames_;
        if (ready && frame_settled(frame)) {
            frame.request_screenshot();  // of this very frame, read back before it is shown
            requested_ = true;
        } else if (std::chrono::steady_clock::now() > deadline_) {
            frame.close_window();
        }
    }
    frame.request_repaint();
}

void save_png(const Screenshot& shot, const std::string& name) {
    const char* dir = std::getenv("QV_TEST_TMP");
    if (!dir) return;
    std::filesystem::create_directories(dir);
    const auto path = std::filesystem::path(dir) / name;
    // The last argument is the row length in bytes, four per pixel: a width of 960 gives 3840.
    stbi_write_png(path.c_str(), shot.width, shot.height, 4, shot.rgba.data(), shot.width * 4);
}

struct HeldAnalysis::State {
    mutable std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    std::vector<std::string> asked;
};

HeldAnalysis::HeldAnalysis() : state_(std::make_shared<State>()) {}

AnalyzeJob HeldAnalysis::job() const {
    // The job holds its own reference to the state, so it can still wait and wake after the
    // HeldAnalysis is destroyed.
    return [state = state_](const std::string& path, const std::string&, bool) {
        std::unique_lock lock(state->mutex);
        state->asked.push_back(path);
        // released is never set back, so jobs started after release() pass straight through.
        state->released_cv.wait(lock, [&] { return state->released; });
        return analysis_error_result(path, "held");
    };
}

void HeldAnalysis::release() {
    {
        // Setting the flag under the lock keeps a job from missing the wake-up between testing it
        // and going to sleep.
        std::lock_guard lock(state_->mutex);
        state_->released = true;
    }
    state_->released_cv.notify_all();
}

std::vector<std::string> HeldAnalysis::asked() const {
    std::lock_guard lock(state_->mutex);
    return state_->asked;
}

// The context must exist before create_app, which reaches the font list through ImGui::GetIO().
void AppFixture::SetUp() {
    gui_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(960, 840);
    dir_ = fresh_test_dir();
    create_app();
}

void AppFixture::TearDown() {
    // The app goes while its ImGui context still exists; the context is destroyed last.
    app_.reset();
    held_analysis_.release();
    ImGui::DestroyContext(gui_);
}

void AppFixture::create_app(TestHookSettings hooks) {
    // The old app is destroyed before its fonts are cleared and its engine channels are replaced.
    app_.reset();
    ImGui::GetIO().Fonts->Clear();
    // Dialogs and credentials supplied by a test are moved out, so they serve one app only.
    // dialogs_ stays null when the test brought its own.
    std::unique_ptr<platform::FileDialogs> dialogs = std::move(file_dialogs_);
    dialogs_ = nullptr;
    if (!dialogs) {
        auto fake = std::make_unique<FakeFileDialogs>();
        dialogs_ = fake.get();
        dialogs = std::move(fake);
    }
    TestPlatform p(dir_);
    // The callbacks read the fixture's members at each call, so changing now_ moves the app's
    // clock at once. Texture ids are counted up and never reused.
    p.engine([this] { return engine_.connect(); })
        .textures([this](const std::string&, int, int,
                         const std::uint8_t*) { return reinterpret_cast<TextureId>(++last_texture_); },
                  [this](TextureId id) { deleted_textures_.push_back(id); })
        .clock([this] { return now_; })
        .dialogs(std::move(dialogs));
    if (credentials_) p.credentials(std::move(credentials_));
    if (hold_analysis_) p.analysis(held_analysis_.job());
    // No font files unless a test asks: the default font keeps each test quick.
    if (!font_paths_.empty()) p.fonts(font_paths_, symbol_font_path(), monospace_font_path());
    app_ = create_app_state(std::move(p), std::move(hooks));
}

void AppFixture::library_of(int n) {
    app_->library.clear();
    for (int i = 0; i < n; ++i) app_->library.push_back(make_track("/m/t" + std::to_string(i) + ".mp3"));
}

void AppFixture::queue_three() {
    for (const char* p : {"/music/a.mp3", "/music/b.mp3", "/music/c.mp3"}) {
        Track t = make_track(p, 120.0f);
        // Index 7 is the letter after "/music/", so "/music/a.mp3" gets "Artist a".
        t.artist = std::string("Artist ") + p[7];
        app_->library.push_back(t);
        app_->queue.push_back(p);
    }
}

void AppFixture::start_and_load() {
    app_->queue_position = 0;
    start_queue_playback(app_->lists(), app_->playback(), app_->mix(), app_->engine(), app_->status());
    // Sent after playback starts so that it carries the current play_generation. The next frame
    // lets the app take the event in, and the commands so far are then discarded.
    engine_.send(event::Loaded{app_->play_generation, TimeSpan{180, 0}});
    frame();
    engine_.take_commands();
}

ShellFrame AppFixture::frame_with_pointer(ImVec2 mouse, bool button_down) {
    ImGui::GetIO().MousePos = mouse;
    ImGui::GetIO().MouseDown[0] = button_down;
    return frame();
}

// Tests the condition before drawing anything and again after the last frame, before giving up.
// The limit runs on real time, not on now_.
bool AppFixture::frames_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        frame();
    }
    return true;
}

ShellFrame AppFixture::frame(std::optional<InnerSize> size) {
    ShellFrame f;
    f.inner_size = size;
    return run_frame(std::move(f));
}

ShellFrame AppFixture::frame_with_drops(std::vector<std::string> dropped) {
    ShellFrame f;
    f.inner_size = InnerSize{960, 840};
    f.dropped_files = std::move(dropped);
    return run_frame(std::move(f));
}

ShellFrame AppFixture::run_frame(ShellFrame f) {
    // A fixed step makes ImGui's time independent of the machine: 30 frames are one second.
    ImGui::GetIO().DeltaTime = 1.0f / 30.0f;
    ImGui::NewFrame();
    update_frame(*app_, f);
    // This hook can still add to the open frame, whereas after_render_ finds the draw data
    // finished.
    if (after_update_) after_update_();
    ImGui::Render();
    if (after_render_) after_render_();
    if (f.font_rebuild()) f.font_rebuild()();  // what the shell does between frames
    return f;
}

}  // namespace qv::testing
