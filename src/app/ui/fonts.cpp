#include "app/ui/fonts.h"

#include <imgui_internal.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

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

const ImWchar* ui_glyph_ranges() {
    static const ImVector<ImWchar> ranges = [] {
        static const ImWchar latin[] = {0x0020, 0x00FF, 0};
        ImFontGlyphRangesBuilder builder;
        builder.AddRanges(latin);
        builder.AddText(ui_glyph_text());
        builder.AddChar(0xFFFD);  // shown for characters the atlas lacks
        ImVector<ImWchar> out;
        builder.BuildRanges(&out);
        return out;
    }();
    return ranges.Data;
}

const ImWchar* japanese_table_ranges() {
    // Dear ImGui fills this table in place on its first use; it is taken here once, on the main
    // thread, before any build could ask for it.
    static const ImWchar* table = [] {
        ImFontAtlas scratch;
        return scratch.GetGlyphRangesJapanese();
    }();
    return table;
}

namespace {

std::optional<std::span<const std::uint8_t>> font_bytes(const std::string& path) {
    if (path.empty()) return std::nullopt;
    return platform::map_file_for_run(path);
}

constexpr const char* kSmallFontName = "small";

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
ImFont* add_japanese(ImFontAtlas* atlas, const FontFaces& faces, float size, const char* name, const ImWchar* ranges) {
    ImFontConfig cfg;
    cfg.FontNo = 0;
    cfg.OversampleH = 1;  // keeps the CJK atlas small and quick to build
    cfg.OversampleV = 1;
    cfg.PixelSnapH = true;
    std::snprintf(cfg.Name, sizeof cfg.Name, "%s", name);
    ImFont* font = add_mapped(atlas, *faces.japanese, size, cfg, ranges);
    if (font && faces.symbols) {
        // Glyphs the Japanese face already has are kept; only the missing ones come from here.
        ImFontConfig merge;
        merge.MergeMode = true;
        merge.OversampleH = 1;
        merge.OversampleV = 1;
        merge.PixelSnapH = true;
        add_mapped(atlas, *faces.symbols, size, merge, ranges);
    }
    return font;
}

// Adds the faces to `atlas` (empty) and builds it; touches no GUI context, so a thread of its own
// may run it on an atlas of its own.
InstalledFonts build_fonts(ImFontAtlas* atlas, const FontFaces& faces, const ImWchar* ranges) {
    InstalledFonts fonts;
    const float size_pixels = faces.size_pixels;
    const float small_pixels = size_pixels * kSmallTextScale;
    if (faces.japanese) {
        fonts.proportional = add_japanese(atlas, faces, size_pixels, "Japanese", ranges);
        if (fonts.proportional) fonts.small = add_japanese(atlas, faces, small_pixels, kSmallFontName, ranges);
        fonts.japanese = fonts.proportional != nullptr;
    }
    if (!fonts.proportional) {
        ImFontConfig plain;
        plain.SizePixels = size_pixels;
        fonts.proportional = atlas->AddFontDefault(&plain);
    }
    // Figures only (ASCII). Dear ImGui's own font is a bitmap face that turns to mush when the
    // deck cards draw it scaled down, so an outline face is used when there is one.
    if (faces.monospace) {
        static const ImWchar ascii[] = {0x20, 0x7E, 0};
        ImFontConfig mono;
        std::snprintf(mono.Name, sizeof mono.Name, "%s", "Monospace");
        fonts.monospace = add_mapped(atlas, *faces.monospace, size_pixels, mono, ascii);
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
    return fonts;
}

}  // namespace

// A whole atlas built on a thread of its own. Dear ImGui's allocator counts its allocations in
// the current context without a lock; that count only feeds its metrics window (which says it
// "may be off"). The threads that build or free an atlas are joined before the context can go,
// since the count is kept in the context.
struct FontGlyphs::TableBuild {
    std::vector<ImWchar> ranges;
    std::size_t characters = 0;  // characters noted beyond the first ranges when it started
    ImFontAtlas* atlas = nullptr;
    InstalledFonts fonts;
    std::atomic<bool> done{false};
    std::thread thread;

    TableBuild(const FontFaces& faces, std::vector<ImWchar> r, std::size_t noted)
        : ranges(std::move(r)), characters(noted) {
        thread = std::thread([this, faces] {
            try {
                atlas = IM_NEW(ImFontAtlas)();
                fonts = build_fonts(atlas, faces, ranges.data());
                // The renderer's upload then only copies the pixels.
                unsigned char* pixels = nullptr;
                int w = 0, h = 0;
                atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
            } catch (...) {
                if (atlas) IM_DELETE(atlas);
                atlas = nullptr;  // the first atlas stays; characters still come as they are noted
            }
            done.store(true, std::memory_order_release);
        });
    }
    ~TableBuild() {
        thread.join();
        if (atlas) IM_DELETE(atlas);
    }
};

FontGlyphs::FontGlyphs() : covered_(0x10000, false) {
    japanese_table_ranges();
    for (const ImWchar* r = ui_glyph_ranges(); r[0]; r += 2)
        for (char32_t c = r[0]; c <= r[1]; ++c) covered_[c] = true;
    ranges_ = make_ranges(false, false);
}

FontGlyphs::~FontGlyphs() {
    if (retiring_.joinable()) retiring_.join();
}

std::vector<ImWchar> FontGlyphs::make_ranges(bool with_table, bool with_pending) const {
    ImFontGlyphRangesBuilder builder;
    builder.AddRanges(ui_glyph_ranges());
    if (with_table) builder.AddRanges(japanese_table_ranges());
    for (char32_t c : added_) builder.AddChar(static_cast<ImWchar>(c));
    if (with_pending)
        for (char32_t c : pending_) builder.AddChar(static_cast<ImWchar>(c));
    ImVector<ImWchar> built;
    builder.BuildRanges(&built);
    return std::vector<ImWchar>(built.begin(), built.end());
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

void FontGlyphs::take_noted() {
    added_.insert(added_.end(), pending_.begin(), pending_.end());
    pending_.clear();
    ranges_ = make_ranges(table_in_atlas_, false);
}

void FontGlyphs::rebuild_atlas() {
    const ImWchar* old = ranges_.data();
    take_noted();
    ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    for (ImFontConfig& cfg : atlas->ConfigData) {
        if (cfg.GlyphRanges == old) cfg.GlyphRanges = ranges_.data();
    }
    atlas->Build();
}

void FontGlyphs::retire(ImFontAtlas* atlas) {
    // Freeing an atlas hands its large blocks back to the system, which cost the main thread 13 to
    // 29 ms in the font_atlas bench; a thread of its own does it.
    if (retiring_.joinable()) retiring_.join();
    if (atlas) retiring_ = std::thread([atlas] { IM_DELETE(atlas); });
}

void FontGlyphs::launch_table_build() {
    if (table_) retire(std::exchange(table_->atlas, nullptr));  // a finished build that came too early
    table_ = std::make_unique<TableBuild>(*faces_, make_ranges(true, true), added_.size() + pending_.size());
}

bool FontGlyphs::japanese_table_startable() const {
    if (table_in_atlas_ || table_ || !faces_ || !faces_->japanese) return false;
    const ImGuiContext* ctx = ImGui::GetCurrentContext();
    return ctx && ctx->FontAtlasOwnedByContext;
}

void FontGlyphs::start_japanese_table() {
    if (japanese_table_startable()) launch_table_build();
}

FontGlyphs::TableState FontGlyphs::japanese_table_state() {
    if (table_in_atlas_) return TableState::Installed;
    if (!table_) return TableState::Absent;
    if (!table_->done.load(std::memory_order_acquire)) return TableState::Building;
    if (!table_->atlas) return TableState::Absent;  // the build failed: the first atlas stays
    if (added_.size() + pending_.size() != table_->characters) {
        launch_table_build();
        return TableState::Building;
    }
    return TableState::Ready;
}

InstalledFonts FontGlyphs::install_japanese_table() {
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* old = io.Fonts;
    io.Fonts = std::exchange(table_->atlas, nullptr);  // the context owns its atlas (checked at the start)
    io.FontDefault = table_->fonts.proportional;
    retire(old);
    ranges_ = std::move(table_->ranges);  // the buffer moves with it: the new fonts point here
    const InstalledFonts fonts = table_->fonts;
    table_.reset();
    // Characters noted before the build started are in it; none came after (else it was rebuilt).
    added_.insert(added_.end(), pending_.begin(), pending_.end());
    pending_.clear();
    for (const ImWchar* r = japanese_table_ranges(); r[0]; r += 2)
        for (char32_t c = r[0]; c <= r[1]; ++c) covered_[c] = true;
    table_in_atlas_ = true;
    return fonts;
}

InstalledFonts install_fonts(const std::vector<std::string>& japanese_paths, const std::string& symbol_path,
                             FontGlyphs& glyphs, float size_pixels, const std::string& monospace_path) {
    FontFaces faces;
    for (const auto& path : japanese_paths) {
        if ((faces.japanese = font_bytes(path))) break;
    }
    faces.symbols = font_bytes(symbol_path);
    faces.monospace = font_bytes(monospace_path);
    faces.size_pixels = size_pixels;
    glyphs.take_noted();
    const InstalledFonts fonts = build_fonts(ImGui::GetIO().Fonts, faces, glyphs.ranges());
    ImGui::GetIO().FontDefault = fonts.proportional;
    glyphs.faces_ = faces;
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
