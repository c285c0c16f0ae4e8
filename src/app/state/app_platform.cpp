/*
 * Builds the paths of the program's own files, looks up its fonts and turns the command line and
 * environment into test hooks. The three parts don't depend on each other, and only the font step
 * writes into an existing AppPlatform.
 */
#include "app/state/app_platform.h"

#include <cstdlib>
#include <string_view>

#include "app/ui/fonts.h"
#include "common/text_decoding.h"
#include "layout/layout_prefs.h"
#include "library/music_library_file.h"
#include "platform/app_files.h"
#include "stream/stream_settings_file.h"

namespace qv {

// An unset `files_dir` is passed on as it is, so `path_in_dir` settles what the path becomes.
std::string AppPlatform::layout_path() const { return platform::path_in_dir(files_dir, kLayoutSettingsFile); }
std::string AppPlatform::library_path() const { return platform::path_in_dir(files_dir, kMusicLibraryFile); }
std::string AppPlatform::stream_settings_file() const { return platform::path_in_dir(files_dir, kStreamSettingsFile); }

void use_installed_fonts(AppPlatform& p) {
    p.font_paths = japanese_font_paths();
    p.symbol_font_path = symbol_font_path();
    p.monospace_font_path = monospace_font_path();
}

// Arguments are compared whole, so "--smoke-test=1" does not count, and unknown ones are passed
// over.
TestHookSettings test_hooks_from_environment(int argc, char** argv) {
    TestHookSettings hooks;
    for (int i = 0; i < argc; ++i)
        if (std::string_view(argv[i]) == "--smoke-test") hooks.smoke_test = true;
    // The capture path must be text; anything else counts as not set.
    if (const char* capture = std::getenv("QV_CAPTURE"); capture && is_valid_utf8(capture)) hooks.capture_path = capture;
    if (const char* track = std::getenv("QV_SEQUENCE_TEST"); track && is_valid_utf8(track)) hooks.sequence_path = track;
    hooks.workflow_test = std::getenv("QV_WORKFLOW_TEST") != nullptr;  // any value, even empty
    hooks.compact = std::getenv("QV_COMPACT") != nullptr;  // any value, even an empty one
    return hooks;
}

}  // namespace qv
