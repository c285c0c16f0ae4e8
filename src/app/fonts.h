#pragma once
// The interface's fonts: a Japanese face with glyph ranges made from Japanese plus every
// character the program's texts use, DejaVu Sans merged in for the symbols the Japanese face
// lacks, and Dear ImGui's own font for monospace figures.

#include <string>
#include <vector>

#include <imgui.h>

namespace qv {

// Every non-ASCII character found in the program's sources (generated at build time).
const char* ui_glyph_text();

// Font files tried in order for the Japanese face (first face of the file).
const std::vector<std::string>& japanese_font_paths();
const char* symbol_font_path();

// Zero-terminated list of (first, last) pairs; lives for the whole run.
const ImWchar* ui_glyph_ranges();

struct InstalledFonts {
    ImFont* proportional = nullptr;  // the default font
    ImFont* monospace = nullptr;
    bool japanese = false;           // a Japanese font file was read
};

// Adds the fonts to the atlas of the current context (which must hold no fonts yet) and builds it.
InstalledFonts install_fonts(const std::vector<std::string>& japanese_paths, const std::string& symbol_path,
                             float size_pixels = 13.0f);

}  // namespace qv
