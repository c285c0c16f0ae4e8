#include "app/fonts.h"

#include <fstream>
#include <iterator>
#include <optional>

namespace qv {
namespace {

std::optional<std::string> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    if (!in.good() && !in.eof()) return std::nullopt;
    if (bytes.empty()) return std::nullopt;
    return bytes;
}

// ImGui frees the font data itself, so it must come from its allocator.
void* to_imgui_owned(const std::string& bytes) {
    void* data = IM_ALLOC(bytes.size());
    std::copy(bytes.begin(), bytes.end(), static_cast<char*>(data));
    return data;
}

}  // namespace

const std::vector<std::string>& japanese_font_paths() {
    static const std::vector<std::string> paths = {"C:/Windows/Fonts/meiryo.ttc", "C:/Windows/Fonts/YuGothM.ttc",
                                                   "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"};
    return paths;
}

const char* symbol_font_path() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }

const ImWchar* ui_glyph_ranges() {
    static const ImVector<ImWchar> ranges = [] {
        ImFontAtlas scratch;  // only for the Japanese table, which needs no built atlas
        ImFontGlyphRangesBuilder builder;
        builder.AddRanges(scratch.GetGlyphRangesJapanese());
        builder.AddText(ui_glyph_text());
        builder.AddChar(0xFFFD);  // shown for characters the atlas lacks
        ImVector<ImWchar> out;
        builder.BuildRanges(&out);
        return out;
    }();
    return ranges.Data;
}

InstalledFonts install_fonts(const std::vector<std::string>& japanese_paths, const std::string& symbol_path,
                             float size_pixels) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    InstalledFonts fonts;
    std::optional<std::string> japanese;
    for (const auto& path : japanese_paths) {
        if ((japanese = read_whole(path))) break;
    }
    if (japanese) {
        ImFontConfig cfg;
        cfg.FontNo = 0;
        cfg.OversampleH = 1;  // keeps the CJK atlas small and quick to build
        cfg.OversampleV = 1;
        cfg.PixelSnapH = true;
        std::snprintf(cfg.Name, sizeof cfg.Name, "Japanese");
        fonts.proportional = atlas->AddFontFromMemoryTTF(to_imgui_owned(*japanese), static_cast<int>(japanese->size()),
                                                         size_pixels, &cfg, ui_glyph_ranges());
        fonts.japanese = fonts.proportional != nullptr;
        if (fonts.proportional) {
            if (auto symbols = read_whole(symbol_path)) {
                // Glyphs the Japanese face already has are kept; only the missing ones come from here.
                ImFontConfig merge;
                merge.MergeMode = true;
                merge.OversampleH = 1;
                merge.OversampleV = 1;
                merge.PixelSnapH = true;
                atlas->AddFontFromMemoryTTF(to_imgui_owned(*symbols), static_cast<int>(symbols->size()), size_pixels,
                                            &merge, ui_glyph_ranges());
            }
        }
    }
    ImFontConfig mono;
    mono.SizePixels = size_pixels;
    fonts.monospace = atlas->AddFontDefault(&mono);
    if (!fonts.proportional) fonts.proportional = fonts.monospace;
    atlas->Build();
    ImGui::GetIO().FontDefault = fonts.proportional;
    return fonts;
}

}  // namespace qv
