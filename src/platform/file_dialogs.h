#pragma once
// The native file and folder dialogs. They block the calling (main) thread while open; a
// dialog that cannot be shown (no display) or fails counts as cancelled. Each opens in a real
// folder: the one asked for, else the folder of the last dialog answered, else the home folder.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv::platform {

struct FileFilter {
    std::string name;                     // shown in the dialog, e.g. "音声"
    std::vector<std::string> extensions;  // without the dot, e.g. "mp3"
};

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Several existing files offered through `filter`; empty when cancelled.
    virtual std::vector<std::string> open_files(const FileFilter& filter) = 0;
    // One folder, the dialog opened at `start_folder` when given; none when cancelled.
    virtual std::optional<std::string> choose_folder(const std::optional<std::string>& start_folder) = 0;
    // One file to write, the filters in the given order, `proposed_name` filled in.
    virtual std::optional<std::string> save_file(std::span<const FileFilter> filters,
                                                 const std::string& proposed_name) = 0;
    // Why the last dialog asked for could not be shown at all, for the status line; taken once.
    // A dialog that only lacks a display says nothing here (it counts as cancelled).
    virtual std::optional<std::string> take_failure() { return std::nullopt; }
};

// GTK 3 dialogs inside this process; GTK's module is loaded and GTK started with the first dialog.
std::unique_ptr<FileDialogs> make_gtk_file_dialogs();

// Whether a file name ends in "." and one of the extensions, in any case ("A.MP3" for mp3).
bool name_has_extension(std::string_view name, std::span<const std::string> extensions);

}  // namespace qv::platform
