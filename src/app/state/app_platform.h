#pragma once
// The pieces the application object is built from: the program passes the real ones, tests
// their own. Also the test hooks switched on from the command line and the environment.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analyze/analysis_worker.h"
#include "app/state/instant.h"
#include "app/ui/textures.h"
#include "audio/engine_messages.h"
#include "common/channel.h"
#include "platform/credential_store.h"
#include "platform/file_dialogs.h"

namespace qv {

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

    // The program's files, in `files_dir`.
    std::string layout_path() const;
    std::string library_path() const;
    std::string stream_settings_file() const;
};

// The program's font files: the Japanese faces tried in order, the symbol face and the figures' face.
void use_installed_fonts(AppPlatform& p);

// Test hooks switched on from the command line and the environment.
struct TestHookSettings {
    bool smoke_test = false;                  // --smoke-test
    std::optional<std::string> capture_path;  // QV_CAPTURE
    std::optional<std::string> sequence_path; // QV_SEQUENCE_TEST
    bool workflow_test = false;               // QV_WORKFLOW_TEST
    bool compact = false;                     // QV_COMPACT
};

TestHookSettings test_hooks_from_environment(int argc, char** argv);

}  // namespace qv
