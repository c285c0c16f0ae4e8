#pragma once
// The interface's fonts: a Japanese face, DejaVu Sans merged in for the symbols the Japanese face
// lacks, the same at a smaller size for small texts, and a monospace face for figures (DejaVu
// Sans Mono, else Dear ImGui's own font). The first atlas holds only the characters the first
// frame can show: Latin, every character of the program's own texts and those of the texts known
// at start (the restored library, the settings, the devices). The Japanese table (kana, the
// common kanji, full-width forms) follows after the first frame, built on a thread of its own
// and swapped in between frames. Characters that texts bring later (titles, file and device
// names, messages) are added to the atlas between frames.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <imgui.h>

namespace qv {

// Every non-ASCII character found in the program's sources (generated at build time).
const char* ui_glyph_text();

// Font files tried in order for the Japanese face (first face of the file).
const std::vector<std::string>& japanese_font_paths();
const char* symbol_font_path();
const char* monospace_font_path();

// Zero-terminated list of (first, last) pairs that every atlas holds: Basic Latin, Latin-1, the
// program's own texts and U+FFFD; lives for the whole run.
const ImWchar* ui_glyph_ranges();
// The Japanese table of Dear ImGui (kana, the common kanji, full-width forms), likewise.
const ImWchar* japanese_table_ranges();

struct InstalledFonts {
    ImFont* proportional = nullptr;  // the default font
    ImFont* small = nullptr;         // small texts, from their own size in the atlas
    ImFont* monospace = nullptr;
    bool japanese = false;           // a Japanese font file was read
};

// The font files in use, mapped for the whole run.
struct FontFaces {
    std::optional<std::span<const std::uint8_t>> japanese;
    std::optional<std::span<const std::uint8_t>> symbols;
    std::optional<std::span<const std::uint8_t>> monospace;
    float size_pixels = 13.0f;
};

// The characters the atlas is built with: those of `ui_glyph_ranges`, the Japanese table once it
// is in, and every character noted since. A text with a character the atlas lacks marks it for
// the next rebuild.
class FontGlyphs {
public:
    FontGlyphs();
    ~FontGlyphs();  // waits for a build of the Japanese table still running
    FontGlyphs(const FontGlyphs&) = delete;
    FontGlyphs& operator=(const FontGlyphs&) = delete;

    // Zero-terminated (first, last) pairs; the atlas's fonts point here.
    const ImWchar* ranges() const { return ranges_.data(); }
    // In the atlas, or noted for the next rebuild.
    bool covers(char32_t c) const { return c < covered_.size() && covered_[c]; }

    // Notes the characters of `utf8` that the atlas lacks. Dear ImGui's characters are 16-bit,
    // so those beyond U+FFFF cannot be added (they show as "?").
    void note(std::string_view utf8);
    bool rebuild_needed() const { return !pending_.empty(); }

    // Adds the noted characters to the ranges and builds the current context's font atlas again,
    // keeping its ImFont objects. Only between frames; the renderer must upload the atlas anew.
    void rebuild_atlas();

    // The Japanese table. `start_japanese_table` starts its build on a thread of its own: a new
    // atlas of the installed faces with the table and every character noted so far. It can start
    // once: with a Japanese face installed, while the table is neither in nor on its way, and when
    // the current context owns its atlas (else it could not be swapped).
    enum class TableState { Absent, Building, Ready, Installed };
    bool japanese_table_startable() const;
    void start_japanese_table();
    // Building or ready; a ready atlas that lacks characters noted after its start is built
    // again, so what is swapped in always covers every text noted so far.
    TableState japanese_table_state();
    // Puts the ready atlas in place of the current context's (only between frames; the renderer
    // must upload it) and returns its fonts, which replace the old ones.
    InstalledFonts install_japanese_table();

private:
    friend InstalledFonts install_fonts(const std::vector<std::string>&, const std::string&, FontGlyphs&, float,
                                        const std::string&);
    struct TableBuild;

    std::vector<ImWchar> make_ranges(bool with_table, bool with_pending) const;
    // Takes the noted characters into the ranges (a new buffer: the atlas must be pointed at it).
    void take_noted();
    void launch_table_build();
    void retire(ImFontAtlas* atlas);

    std::vector<bool> covered_;  // one flag per 16-bit character
    std::vector<char32_t> added_;
    std::vector<char32_t> pending_;
    std::vector<ImWchar> ranges_;
    bool table_in_atlas_ = false;
    std::optional<FontFaces> faces_;  // set by `install_fonts`
    std::unique_ptr<TableBuild> table_;
    std::thread retiring_;  // frees the atlas the table replaced
};

inline constexpr float kSmallTextScale = 0.8f;

// Adds the fonts to the atlas of the current context (which must hold no fonts yet), with the
// glyph ranges of `glyphs` (its noted characters taken in), and builds it. `glyphs` must outlive
// the atlas's fonts. Without a readable `monospace_path` the figures use Dear ImGui's own font.
InstalledFonts install_fonts(const std::vector<std::string>& japanese_paths, const std::string& symbol_path,
                             FontGlyphs& glyphs, float size_pixels = 13.0f, const std::string& monospace_path = {});

// The small font of the current context's atlas; the default font when none was installed.
ImFont* small_font();

}  // namespace qv
