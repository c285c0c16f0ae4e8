#pragma once
// An `AppState` built without a window: Dear ImGui headless (no GL), a fake engine whose
// command channel records what the interface sent, a clock the test moves, and a fresh
// folder for the program's files.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <imgui.h>

#include "app/controls/mix_settings.h"
#include "app/decks/engine_events.h"
#include "app/decks/next_deck.h"
#include "app/decks/start.h"
#include "app/hooks/test_hooks.h"
#include "app/layout_ui/layout_actions.h"
#include "app/lists/library_save.h"
#include "app/lists/queue_edit.h"
#include "app/lists/selection.h"
#include "app/shell/glyph_notes.h"
#include "app/state/app_state.h"
#include "app/support/fake_file_dialogs.h"
#include "app/support/tracks.h"
#include "app/ui/shell_frame.h"

namespace qv::testing {

struct FakeEngine {
    std::optional<Receiver<EngineCommand>> commands;
    std::optional<Sender<EngineEvent>> events;

    // The interface's ends of two fresh channels; this engine keeps the other ends.
    std::pair<Sender<EngineCommand>, Receiver<EngineEvent>> connect();
    std::vector<EngineCommand> take_commands();
    void send(EngineEvent e) { events->send(std::move(e)); }
};

template <class T>
std::vector<T> commands_of(const std::vector<EngineCommand>& all) {
    std::vector<T> out;
    for (const auto& c : all)
        if (auto* p = std::get_if<T>(&c)) out.push_back(*p);
    return out;
}

// Names of the commands in order, for checks of the sequence.
std::vector<std::string> command_names(const std::vector<EngineCommand>& all, bool skip_mix_settings = true);

std::filesystem::path fresh_test_dir();

// Pictures in a real window: whether there is a display to open one on; taking a screenshot that
// arrived with this frame and closing the window (the frames keep coming); and where a picture
// goes for a person to look at ($QV_TEST_TMP/<name>, when set).
bool has_display();
void keep_screenshot(ShellFrame& frame, std::optional<Screenshot>& out);
void save_png(const Screenshot& shot, const std::string& name);

// Whether the frame just built is drawn in its final form: no window of it is hidden while
// Dear ImGui measures it (a new window, pop-up or tooltip), and the font atlas lacks no
// character it draws (no rebuild was asked for).
bool frame_settled(const ShellFrame& frame);

// Whether the window of the frame just built has reached the inner size, in points.
bool window_has_size(const ShellFrame& frame, float width, float height);

// A picture of a real window, taken of the first frame that shows what it is meant to show:
// `ready` holds for that frame and the frame is settled. Frame counts say nothing on a busy
// machine, where the window's size, fonts or pictures may arrive frames later. After `limit`
// the window closes without a picture.
class PictureWhenReady {
public:
    explicit PictureWhenReady(std::optional<Screenshot>& out, std::chrono::seconds limit = std::chrono::seconds(30))
        : out_(out), deadline_(std::chrono::steady_clock::now() + limit) {}
    // At the end of every frame's update, once everything is drawn. The window closes when the
    // picture has arrived, unless more are to come.
    void frame(ShellFrame& frame, bool ready);
    void keep_window_open() { close_ = false; }
    bool requested() const { return requested_; }
    int frames_waited() const { return frames_; }

private:
    std::optional<Screenshot>& out_;
    std::chrono::steady_clock::time_point deadline_;
    bool requested_ = false;
    bool close_ = true;
    int frames_ = 0;
};


// An analysis job that holds every track it is given until released (at the latest when the
// test ends), so that no analysis result reaches the frames of a test about something else.
class HeldAnalysis {
public:
    HeldAnalysis();
    ~HeldAnalysis() { release(); }
    AnalyzeJob job() const;
    void release();
    // The paths the running batches asked for, in the order asked.
    std::vector<std::string> asked() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds the application object (again, with the same folder and clock).
    void create_app(TestHookSettings hooks = {});
    // One whole frame of the per-frame update.
    ShellFrame frame(std::optional<InnerSize> size = InnerSize{960, 840});
    // The same with the pointer at `mouse` and its left button held or not.
    ShellFrame frame_with_pointer(ImVec2 mouse, bool button_down);
    // Frames about 10 ms apart until `done` holds (checked before each) or `limit` passes;
    // false when the limit came first. For results that other threads bring.
    bool frames_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // One whole frame in which these files were dropped on the window.
    ShellFrame frame_with_drops(std::vector<std::string> dropped);
    void advance(std::chrono::milliseconds d) { now_ += d; }
    // A library of `n` tracks, "/m/t0.mp3" onwards, in place of the one there.
    void library_of(int n);
    // "/music/a.mp3", "/music/b.mp3" and "/music/c.mp3" (120 BPM, by "Artist a", "Artist b" and
    // "Artist c") added to the library and the QUEUE.
    void queue_three();
    // START on the first QUEUE entry, the engine's answer that it loaded taken in by a frame, and
    // the commands sent so far dropped.
    void start_and_load();
    ShellFrame run_frame(ShellFrame f);

    ImGuiContext* gui_ = nullptr;
    std::filesystem::path dir_;
    Instant now_ = Instant{} + std::chrono::hours(1);
    // Set before `create_app`: the application object's analysis jobs are held.
    bool hold_analysis_ = false;
    HeldAnalysis held_analysis_;
    FakeEngine engine_;
    FakeFileDialogs* dialogs_ = nullptr;  // owned by the application object
    // The file dialogs for the next `create_app` (none: fake ones, which `dialogs_` points to).
    std::unique_ptr<platform::FileDialogs> file_dialogs_;
    std::unique_ptr<AppState> app_;
    // Font files for the next `create_app` (none: Dear ImGui's own font, quickest).
    std::vector<std::string> font_paths_;
    // Drawn by `frame` after the per-frame update (a panel body in a test window, say).
    std::function<void()> after_update_;
    // Run by `frame` once the frame is rendered, before a font rebuild can change the atlas.
    std::function<void()> after_render_;
    // The credential store for the next `create_app` (none: an empty in-memory store).
    std::unique_ptr<platform::CredentialStore> credentials_;
    // Textures: each upload gets the next id (from 1); deletions are recorded in order.
    std::uintptr_t last_texture_ = 0;
    std::vector<TextureId> deleted_textures_;
};

}  // namespace qv::testing
