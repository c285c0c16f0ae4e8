#pragma once
// The single application object: everything the interface works on, the engine link, the
// playback view fed by engine events, and the per-frame update.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analyze/analysis_worker.h"
#include "app/cover_textures.h"
#include "app/gui_shell.h"
#include "audio/engine_messages.h"
#include "common/channel.h"
#include "common/path_set.h"
#include "app/list_sort.h"
#include "layout/layout_prefs.h"
#include "library/import_worker.h"
#include "library/music_library_file.h"
#include "library/track.h"
#include "library/track_list.h"
#include "platform/credential_store.h"
#include "platform/file_dialogs.h"
#include "stream/stream_connection.h"
#include "stream/stream_control.h"
#include "stream/stream_settings.h"

struct ImFont;

namespace qv {

class FontGlyphs;

using Instant = std::chrono::steady_clock::time_point;

enum class MixMode : std::uint8_t { Ballroom = 0, Dance = 1 };

// Dear ImGui has no style entry for the width of sliders: panels push this item width for theirs.
inline constexpr float kSliderWidth = 75.0f;

enum class DeckSide { A, B };

struct CuePoint {
    std::string path;
    TimeSpan position;
};

// The deck fading out after an automatic switch.
struct OutgoingDeckView {
    std::string path;
    TimeSpan position;
    float peak_left = 0.0f;
    float peak_right = 0.0f;
    bool on_deck_b = false;
};

// What the engine was last told about the next deck.
struct PreparedNext {
    std::string path;
    std::optional<float> next_bpm;
    std::optional<float> current_bpm;
    PlayId play_generation = 0;
    bool tempo_match = false;
    std::uint64_t library_revision = 0;
};

struct MicSettings {
    std::string device;
    float gain = 0.0f;
    bool enabled = false;
};

struct Modifiers {
    bool shift = false;
    bool ctrl = false;
    bool command = false;  // the platform's command key; Ctrl here
};

// The pieces `AppState` is built from; the program passes the real ones, tests their own.
struct AppPlatform {
    std::function<std::pair<Sender<EngineCommand>, Receiver<EngineEvent>>()> spawn_engine;
    TextureUploader upload_texture;
    TextureDeleter delete_texture;
    int max_texture_size = 0;  // the GPU's limit on a texture's side; 0 when unknown
    std::function<Instant()> now;
    std::optional<std::string> files_dir;  // folder of the program's own files
    std::function<std::vector<std::string>()> list_input_devices;
    std::shared_ptr<platform::CredentialStore> credentials;  // only ever called on its worker's thread
    AnalyzeJob analyze_job;  // one analysis job; empty: the real analysis
    std::vector<std::string> font_paths;
    std::string symbol_font_path;
    std::string monospace_font_path;  // the deck cards' figures; empty: Dear ImGui's own font
    std::unique_ptr<platform::FileDialogs> file_dialogs;  // none: every dialog counts as cancelled
    // Called with a step's name as each step of the creation ends; the start-up benchmark times them.
    std::function<void(const char* step)> on_start_step;
};

// Test hooks switched on from the command line and the environment.
struct TestHookSettings {
    bool smoke_test = false;                  // --smoke-test
    std::optional<std::string> capture_path;  // QV_CAPTURE
    std::optional<std::string> sequence_path; // QV_SEQUENCE_TEST
    bool workflow_test = false;               // QV_WORKFLOW_TEST
    bool compact = false;                     // QV_COMPACT
};

TestHookSettings test_hooks_from_environment(int argc, char** argv);

class AppState : public ShellApp {
public:
    // Prepares the GUI context (theme, fonts, style), uploads the skin, reads the settings
    // files and starts the engine. Never fails.
    static std::unique_ptr<AppState> create(AppPlatform platform, TestHookSettings hooks);
    ~AppState() override;

    void update(ShellFrame& frame) override;
    void on_exit() override;

    // Library, QUEUE and selection.
    TrackList library;
    std::vector<std::string> queue;
    std::optional<std::size_t> queue_position;
    std::optional<std::size_t> queue_selection;
    std::optional<std::size_t> library_cursor;
    PathSet selected_paths;  // the selected library tracks, kept across sorting
    std::optional<std::string> selection_anchor;
    LibrarySaveState library_save;            // holds the last saved snapshot
    std::uint64_t library_revision = 0;
    std::vector<std::string> import_errors;   // "path: message" lines of imports and analyses

    // Analysis batch: the running batch's results (none = no batch) and its counts.
    std::optional<Receiver<AnalysisResult>> analysis_rx;
    std::size_t analysis_total = 0;
    std::size_t analysis_done = 0;
    std::size_t analysis_reused = 0;
    std::size_t analysis_errors = 0;
    bool beat_batch_running = false;
    bool batch_analysis_reserved = false;

    // Engine link and playback view.
    Sender<EngineCommand> command_tx;
    Receiver<EngineEvent> event_rx;
    bool playing = false;
    bool paused = false;
    bool loading = false;
    PlayId play_generation = 0;
    // Every id ever taken or handed to the engine is at most this, so a new id never meets a
    // stale deck's events.
    PlayId highest_play_id = 0;
    TimeSpan position;
    float current_peaks[2] = {0.0f, 0.0f};
    float output_peaks[2] = {0.0f, 0.0f};
    bool current_on_deck_b = false;
    float current_rate = 1.0f;
    float outgoing_rate = 1.0f;
    float next_tempo = 1.0f;
    float fade_progress = 0.0f;
    std::optional<PreparedNext> prepared_next;
    std::optional<OutgoingDeckView> outgoing_view;
    std::optional<CuePoint> cue;
    std::optional<float> seek_preview;

    // Working mix and microphone values.
    MixMode mix_mode = MixMode::Dance;
    bool tempo_match = false;
    bool auto_gain = true;
    float fade = 8.0f;
    float start_before_end = 8.0f;
    bool detect = true;
    float drop_db = 6.0f;
    float hold = 3.0f;
    float tail = 90.0f;
    float master_level = 0.8f;
    bool monitor_on = true;
    float monitor_volume = 0.7f;
    bool mic_on = false;
    float mic_gain = 0.7f;
    std::string mic_device;
    std::vector<std::string> input_devices;
    float mic_level = 0.0f;
    std::optional<MicSettings> last_sent_mic;
    std::optional<float> last_sent_monitor_volume;

    // Import: the receivers of the pending jobs, oldest first (their error lines go into
    // `import_errors`).
    std::deque<Receiver<ImportResult>> import_jobs;

    // Streaming.
    bool connected = false;
    std::string stream_status{kStreamUnconnected};
    StreamSettings stream_settings;
    StreamSettings stream_settings_edit;
    std::string settings_message;
    bool stream_window_open = false;
    // The credential store's calls (the start-up read, SAVE's store or removal) run here.
    std::unique_ptr<platform::CredentialWorker> credential_worker;
    // The start-up read of the stored password has not answered yet; a SAVE meanwhile makes
    // its answer void.
    bool stream_password_loading = false;
    // Whether the bottom line is to say so when the stored password cannot be read.
    bool report_unreadable_password = false;
    // The store's reason, while the active password is empty because it could not be read.
    std::optional<std::string> stream_password_unreadable;
    // Declared after the engine's command sender so that dropping the application object ends
    // the stream before the engine.
    std::optional<StreamConnection> stream_connection;

    // Layout, status and frame bookkeeping.
    LayoutPrefs layout;
    std::optional<Instant> layout_changed_at;
    std::string status_message = "曲一覧へ音楽を取り込み、かける曲だけQUEUEへ追加してください。";
    Instant last_library_save_check;
    std::uint32_t frame_count = 0;
    TextureId skin_texture = nullptr;
    // The characters of the font atlas; texts that bring new ones have them added between frames.
    std::unique_ptr<FontGlyphs> glyphs;
    // The library's revision and the other lists' sizes when their texts were last noted.
    std::optional<std::uint64_t> glyphs_library_revision;
    std::size_t glyphs_queue_size = 0;
    std::size_t glyphs_import_errors_size = 0;

    // The lists: sort orders of the two tables, and the library file's guard.
    SortState library_sort;
    SortState queue_sort;
    // Each QUEUE entry's library track, kept while neither the library's tracks nor the QUEUE
    // change, so the QUEUE table and its totals need no lookups in a frame.
    struct QueueTracks {
        std::uint64_t library_revision = 0;
        bool valid = false;
        std::vector<std::string> queue;
        std::vector<std::optional<std::size_t>> tracks;
    } queue_tracks;
    // Set once the workflow check has put its synthetic tracks in the library: from then on
    // this process never writes the library file, so they cannot replace the operator's.
    bool library_file_frozen = false;

    // Panels and deck cards.
    CoverTextures cover_textures;     // by track path
    ImFont* monospace_font = nullptr;  // the deck cards' BPM and time figures

    AppPlatform platform;
    TestHookSettings hooks;

    std::string layout_path() const;
    std::string library_path() const;
    std::string stream_settings_file() const;

private:
    AppState(Sender<EngineCommand> tx, Receiver<EngineEvent> rx);
};

// The program's own pieces: the real engine, devices, dialogs and credential store, files next to
// the executable.
AppPlatform real_app_platform(const CreationContext& ctx);
// The application creator handed to the GUI shell.
std::unique_ptr<ShellApp> create_app(const CreationContext& ctx, TestHookSettings hooks);

// Play ids: a new one lies above every id ever taken or handed to the engine.
PlayId take_play_id(AppState& app);

// The first library track whose path equals `path`, by library index.
std::optional<std::size_t> library_index_of(const AppState& app, const std::string& path);

// Per-frame steps that tests drive one by one.
void handle_engine_event(AppState& app, EngineEvent event);
void drain_engine_events(AppState& app);
void send_mix_settings(AppState& app);
void send_mic_settings(AppState& app);
void prepare_next_track(AppState& app);
void send_monitor_volume(AppState& app);
// Notes the characters of the texts that arrived (messages, device names, and the library, the
// QUEUE and the import errors whenever their sizes change).
void note_new_characters(AppState& app);
// Notes them and asks `frame` for a font rebuild when the atlas lacks any of them; once the first
// frame has been shown, builds the Japanese table on a thread of its own and has it swapped in.
void collect_new_characters(AppState& app, ShellFrame& frame);
void save_layout_settings(AppState& app);
// Writes music-library.json when the lists changed (forced: when a list is non-empty); a
// failure goes to the status line.
void save_music_library(AppState& app, bool force);
// A failed test hook: the text on standard error, then the program ends with status 1.
[[noreturn]] void fail_test_hook(const std::string& text);
// The QV_WORKFLOW_TEST check of selection, QUEUE append and sorting (first frame only).
void workflow_test_hook(AppState& app);

// Selection, QUEUE editing and START.
void select_library_row(AppState& app, std::size_t row, Modifiers modifiers);
void add_selection_to_queue(AppState& app);
void start_queue_playback(AppState& app);
std::optional<std::size_t> deck_track_index(const AppState& app, DeckSide side);

}  // namespace qv
