#include "app/fonts.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

#include "app/app_state.h"
#include "common/text_decoding.h"
#include "platform/mapped_file.h"

namespace qv {

const std::vector<std::string>& japanese_font_paths() {
    static const std::vector<std::string> paths = {"C:/Windows/Fonts/meiryo.ttc", "C:/Windows/Fonts/YuGothM.ttc",
                                                   "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc"};
    return paths;
}

const char* symbol_font_path() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }

const char* monospace_font_path() { return "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"; }

void use_installed_fonts(AppPlatform& p) {
    p.font_paths = japanese_font_paths();
    p.symbol_font_path = symbol_font_path();
    p.monospace_font_path = monospace_font_path();
}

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

FontGlyphs::FontGlyphs() : covered_(0x10000, false) {
    for (const ImWchar* r = ui_glyph_ranges(); r[0]; r += 2) {
        for (char32_t c = r[0]; c <= r[1]; ++c) covered_[c] = true;
        ranges_.insert(ranges_.end(), {r[0], r[1]});
    }
    ranges_.push_back(0);
}

void FontGlyphs::note(std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80) {
            ++i;
            continue;
        }
        const char32_t c = next_code_point(utf8, i);
        if (c >= covered_.size() || covered_[c]) continue;
        covered_[c] = true;
        pending_.push_back(c);
    }
}

void FontGlyphs::rebuild_atlas() {
    added_.insert(added_.end(), pending_.begin(), pending_.end());
    pending_.clear();
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(ui_glyph_ranges());
    for (char32_t c : added_) builder.AddChar(static_cast<ImWchar>(c));
    ImVector<ImWchar> built;
    builder.BuildRanges(&built);
    const ImWchar* old = ranges_.data();
    std::vector<ImWchar> next(built.begin(), built.end());
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    for (ImFontConfig& cfg : atlas->ConfigData) {
        if (cfg.GlyphRanges == old) cfg.GlyphRanges = next.data();
    }
    ranges_ = std::move(next);  // the buffer moves with it: the fonts' pointers stay valid
    atlas->Build();
}

namespace {

constexpr const char* kSmallFontName = "small";

std::optional<std::span<const std::uint8_t>> font_bytes(const std::string& path) {
    if (path.empty()) return std::nullopt;
    return platform::map_file_for_run(path);
}

// Hands the mapped bytes to the atlas without a copy: Dear ImGui copies the data of a font it does
// not own, so the font is added as owned and the flag is cleared afterwards; the atlas then never
// frees the mapping, which lives for the whole run.
ImFont* add_mapped(ImFontAtlas* atlas, std::span<const std::uint8_t> bytes, float size, ImFontConfig cfg,
                   const ImWchar* ranges) {
    cfg.FontDataOwnedByAtlas = true;
    ImFont* font = atlas->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(bytes.data()), static_cast<int>(bytes.size()),
                                               size, &cfg, ranges);
    atlas->ConfigData.back().FontDataOwnedByAtlas = false;
    return font;
}

// The Japanese face, and DejaVu Sans for the symbols it lacks, at one size.
ImFont* add_japanese(ImFontAtlas* atlas, std::span<const std::uint8_t> japanese,
                     std::optional<std::span<const std::uint8_t>> symbols, float size, const char* name,
                     const ImWchar* ranges) {
    ImFontConfig cfg;
    cfg.FontNo = 0;
    cfg.OversampleH = 1;  // keeps the CJK atlas small and quick to build
    cfg.OversampleV = 1;
    cfg.PixelSnapH = true;
    std::snprintf(cfg.Name, sizeof cfg.Name, "%s", name);
    ImFont* font = add_mapped(atlas, japanese, size, cfg, ranges);
    if (font && symbols) {
        // Glyphs the Japanese face already has are kept; only the missing ones come from here.
        ImFontConfig merge;
        merge.MergeMode = true;
        merge.OversampleH = 1;
        merge.OversampleV = 1;
        merge.PixelSnapH = true;
        add_mapped(atlas, *symbols, size, merge, ranges);
    }
    return font;
}

}  // namespace

InstalledFonts install_fonts(const std::vector<std::string>& japanese_paths, const std::string& symbol_path,
                             const FontGlyphs& glyphs, float size_pixels, const std::string& monospace_path) {
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    InstalledFonts fonts;
    std::optional<std::span<const std::uint8_t>> japanese;
    for (const auto& path : japanese_paths) {
        if ((japanese = font_bytes(path))) break;
    }
    const float small_pixels = size_pixels * kSmallTextScale;
    if (japanese) {
        const auto symbols = font_bytes(symbol_path);
        fonts.proportional = add_japanese(atlas, *japanese, symbols, size_pixels, "Japanese", glyphs.ranges());
        if (fonts.proportional)
            fonts.small = add_japanese(atlas, *japanese, symbols, small_pixels, kSmallFontName, glyphs.ranges());
        fonts.japanese = fonts.proportional != nullptr;
    }
    if (!fonts.proportional) {
        ImFontConfig plain;
        plain.SizePixels = size_pixels;
        fonts.proportional = atlas->AddFontDefault(&plain);
    }
    // Figures only (ASCII). Dear ImGui's own font is a bitmap face that turns to mush when the
    // deck cards draw it scaled down, so an outline face is used when there is one.
    if (auto bytes = font_bytes(monospace_path)) {
        static const ImWchar ascii[] = {0x20, 0x7E, 0};
        ImFontConfig mono;
        std::snprintf(mono.Name, sizeof mono.Name, "%s", "Monospace");
        fonts.monospace = add_mapped(atlas, *bytes, size_pixels, mono, ascii);
    }
    if (!fonts.monospace) {
        if (fonts.japanese) {
            ImFontConfig plain;
            plain.SizePixels = size_pixels;
            fonts.monospace = atlas->AddFontDefault(&plain);
        } else {
            fonts.monospace = fonts.proportional;  // already Dear ImGui's own font
        }
    }
    if (!fonts.small) {
        ImFontConfig small;
        small.SizePixels = small_pixels;
        std::snprintf(small.Name, sizeof small.Name, "%s", kSmallFontName);
        fonts.small = atlas->AddFontDefault(&small);
    }
    atlas->Build();
    ImGui::GetIO().FontDefault = fonts.proportional;
    return fonts;
}

ImFont* small_font() {
    ImGuiIO& io = ImGui::GetIO();
    for (ImFont* font : io.Fonts->Fonts) {
        if (font->ConfigData && std::strcmp(font->ConfigData->Name, kSmallFontName) == 0) return font;
    }
    return io.FontDefault ? io.FontDefault : ImGui::GetFont();
}

}  // namespace qv
