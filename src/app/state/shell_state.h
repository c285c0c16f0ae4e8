#pragma once
// The frame count, the library file's save clock and what the window draws with: the skin, the
// fonts and their characters, the deck cards' cover pictures.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/state/instant.h"
#include "app/ui/cover_texture_cache.h"
#include "app/ui/textures.h"

struct ImFont;

namespace qv {

class FontGlyphs;

// A blocking file dialog that a button asked for; the frame step opens it once the frame is drawn.
enum class FileAsk { AddFiles, AddFolder, ReadPlaylist, ExportQueue, AnalysisCacheFolder };

struct ShellState {
    Instant last_library_save_check;
    std::uint32_t frame_count = 0;
    TextureId skin_texture = nullptr;
    // The characters of the font atlas; texts that bring new ones have them added between frames.
    std::unique_ptr<FontGlyphs> glyphs;
    // The library's revision and the other lists' sizes when their texts were last noted.
    std::optional<std::uint64_t> glyphs_library_revision;
    std::size_t glyphs_queue_size = 0;
    std::size_t glyphs_import_errors_size = 0;
    CoverTextures cover_textures;      // by track path
    ImFont* monospace_font = nullptr;  // the deck cards' BPM and time figures
    std::optional<FileAsk> file_ask;    // asked in this frame, answered at its end

    ShellState();
    ~ShellState();
};

}  // namespace qv
