#pragma once
// The interface's fonts: a Japanese face with glyph ranges made from Japanese plus every
// character the program's texts use, DejaVu Sans merged in for the symbols the Japanese face
// lacks, the same at a smaller size for small texts, and a monospace face for figures (DejaVu
// Sans Mono, else Dear ImGui's own font). Characters that texts bring later (titles, file and
// device names, messages) are added to the atlas between frames.

#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>

namespace qv {

// Every non-ASCII character found in the program's sources (generated at build time).
const char* ui_glyph_text();

// Font files tried in order for the Japanese face (first face of the file).
const std::vector<std::string>& japanese_font_paths();
const char* symbol_font_path();
const char* monospace_font_path();

struct AppPlatform;
// The program's font files: the Japanese faces tried in order, the symbol face and the figures' face.
void use_installed_fonts(AppPlatform& p);

// Zero-terminated list of (first, last) pairs of the atlas's first build: the Japanese table and
// the program's own texts; lives for the whole run.
const ImWchar* ui_glyph_ranges();

// The characters the atlas is built with: those of `ui_glyph_ranges` and every character noted
// since. A text with a character the atlas lacks marks it for the next rebuild.
class FontGlyphs {
public:
    FontGlyphs();
    FontGlyphs(const FontGlyphs&) = delete;
    FontGlyphs& operator=(const FontGlyphs&) = delete;

    // Zero-terminated (first, last) pairs; the atlas's fonts point here.
    const ImWchar* ranges() const { return ranges_.data(); }
    bool covers(char32_t c) const { return c < covered_.size() && covered_[c]; }

    // Notes the characters of `utf8` that the atlas lacks. Dear ImGui's characters are 16-bit,
    // so those beyond U+FFFF cannot be added (they show as "?").
    void note(std::string_view utf8);
    bool rebuild_needed() const { return !pending_.empty(); }

    // Adds the noted characters to the ranges and builds the current context's font atlas again,
    // keeping its ImFont objects. Only between frames; the renderer must upload the atlas anew.
    void rebuild_atlas();

private:
    std::vector<bool> covered_;  // one flag per 16-bit character
    std::vector<char32_t> added_;
    std::vector<char32_t> pending_;
    std::vector<ImWchar> ranges_;
};

struct InstalledFonts {
    ImFont* proportional = nullptr;  // the default font
    ImFont* small = nullptr;         // small texts, from their own size in the atlas
    ImFont* monospace = nullptr;
    bool japanese = false;           // a Japanese font file was read
};

inline constexpr float kSmallTextScale = 0.8f;

// Adds the fonts to the atlas of the current context (which must hold no fonts yet), with the
// glyph ranges of `glyphs`, and builds it. `glyphs` must outlive the atlas's fonts. Without a
// readable `monospace_path` the figures use Dear ImGui's own font.
InstalledFonts install_fonts(const std::vector<std::string>& japanese_paths, const std::string& symbol_path,
                             const FontGlyphs& glyphs, float size_pixels = 13.0f,
                             const std::string& monospace_path = {});

// The small font of the current context's atlas; the default font when none was installed.
ImFont* small_font();

}  // namespace qv
