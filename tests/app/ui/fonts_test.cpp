#include "app/ui/fonts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace qv {
namespace {

bool in_ranges(const ImWchar* ranges, char32_t c) {
    for (; ranges[0]; ranges += 2)
        if (c >= ranges[0] && c <= ranges[1]) return true;
    return false;
}

// Decodes one UTF-8 sequence; returns its length.
int decode(const std::string& s, std::size_t i, char32_t& cp) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return len;
}

// Every non-ASCII character inside a string literal of the program's sources, with where it was found.
std::map<char32_t, std::string> characters_of_literals() {
    std::map<char32_t, std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(QV_SOURCE_DIR)) {
        const auto ext = entry.path().extension();
        if (ext != ".cpp" && ext != ".h") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text(std::istreambuf_iterator<char>(in), {});
        bool in_string = false;
        for (std::size_t i = 0; i < text.size();) {
            const char c = text[i];
            if (!in_string && c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
                i = text.find('\n', i);
                if (i == std::string::npos) break;
                continue;
            }
            if (!in_string && c == '\'') {  // skip character literals such as '"'
                i += (i + 2 < text.size() && text[i + 1] == '\\') ? 4 : 3;
                continue;
            }
            if (c == '"') {
                in_string = !in_string;
                ++i;
                continue;
            }
            if (in_string && c == '\\') {
                i += 2;
                continue;
            }
            char32_t cp = 0;
            const int len = decode(text, i, cp);
            if (in_string && cp >= 0x80) found.emplace(cp, entry.path().filename().string());
            i += len;
        }
    }
    return found;
}

class Fonts : public ::testing::Test {
protected:
    void SetUp() override {
        ctx_ = ImGui::CreateContext();
        ImGui::GetIO().IniFilename = nullptr;
    }
    void TearDown() override { ImGui::DestroyContext(ctx_); }
    ImGuiContext* ctx_ = nullptr;
    FontGlyphs glyphs_;
};

TEST_F(Fonts, EveryTextOfTheInterfaceHasAGlyph) {
    const auto fonts = install_fonts(japanese_font_paths(), symbol_font_path(), glyphs_);
    ASSERT_TRUE(fonts.japanese) << "no Japanese font file could be read";
    const auto found = characters_of_literals();
    ASSERT_FALSE(found.empty());
    // A few texts the program must show, besides what the sources hold.
    std::map<char32_t, std::string> wanted = found;
    for (const char* text : {"曲一覧へ音楽を取り込み、かける曲だけQUEUEへ追加してください。",
                             "AUTOMIX：次のデッキへ切り替えました", "−∞", "未接続"}) {
        for (std::size_t i = 0; text[i];) {
            char32_t cp = 0;
            i += decode(text, i, cp);
            if (cp >= 0x80) wanted.emplace(cp, "known text");
        }
    }
    for (const auto& [cp, where] : wanted) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(cp) << " from " << where);
        ASSERT_LE(cp, 0xFFFFu) << "Dear ImGui's 16-bit characters cannot show it";
        EXPECT_TRUE(in_ranges(ui_glyph_ranges(), cp));
        EXPECT_NE(fonts.proportional->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr);
    }
}

// Characters of texts that arrive are added to the atlas, at both sizes, once each.
TEST_F(Fonts, CharactersOfArrivingTextsAreAddedBetweenFrames) {
    const auto fonts = install_fonts(japanese_font_paths(), symbol_font_path(), glyphs_);
    ASSERT_TRUE(fonts.japanese) << "no Japanese font file could be read";
    const std::string title = "檸檬 ’ – — “ ” ♪ € Ωλ Жд 한국어 薔薇";
    EXPECT_EQ(fonts.proportional->FindGlyphNoFallback(U'檸'), nullptr);  // not in the Japanese table

    glyphs_.note("AUTOMIX：次のデッキへ切り替えました");  // the program's own text: nothing to add
    EXPECT_FALSE(glyphs_.rebuild_needed());
    glyphs_.note(title);
    ASSERT_TRUE(glyphs_.rebuild_needed());
    glyphs_.rebuild_atlas();
    EXPECT_FALSE(glyphs_.rebuild_needed());
    EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], fonts.proportional);  // the same font objects
    for (std::size_t i = 0; i < title.size();) {
        char32_t cp = 0;
        i += decode(title, i, cp);
        SCOPED_TRACE(::testing::Message() << "U+" << std::hex << static_cast<unsigned>(cp));
        EXPECT_NE(fonts.proportional->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr);
        EXPECT_NE(fonts.small->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr);
    }

    glyphs_.note(title);
    EXPECT_FALSE(glyphs_.rebuild_needed());
    // Characters beyond 16 bits cannot be drawn by Dear ImGui; one that no font has is tried once.
    glyphs_.note("\U0001F3B5 \xFF");
    EXPECT_FALSE(glyphs_.rebuild_needed());
    glyphs_.note("\uE123");
    EXPECT_TRUE(glyphs_.rebuild_needed());
    glyphs_.rebuild_atlas();
    glyphs_.note("\uE123");
    EXPECT_FALSE(glyphs_.rebuild_needed());
}

TEST_F(Fonts, SymbolsComeFromTheMergedFace) {
    // The gear is missing from the Japanese face; without the merge it would have no glyph.
    const auto without = install_fonts(japanese_font_paths(), "/nonexistent/font.ttf", glyphs_);
    ASSERT_TRUE(without.japanese);
    EXPECT_EQ(without.proportional->FindGlyphNoFallback(0x2699), nullptr);
}

TEST_F(Fonts, FiguresComeFromAnOutlineMonospaceFace) {
    const auto fonts = install_fonts(japanese_font_paths(), symbol_font_path(), glyphs_, 13.0f, monospace_font_path());
    ASSERT_NE(fonts.monospace, nullptr);
    ASSERT_NE(fonts.monospace->ConfigData, nullptr);
    EXPECT_STREQ(fonts.monospace->ConfigData->Name, "Monospace") << "DejaVu Sans Mono, not the bitmap font";
    // Every figure as wide as the next, so the times do not shift as they run.
    const float digit = fonts.monospace->FindGlyphNoFallback('0')->AdvanceX;
    for (char c : std::string("123456789:./- BPM"))
        EXPECT_FLOAT_EQ(fonts.monospace->FindGlyphNoFallback(static_cast<ImWchar>(c))->AdvanceX, digit) << c;

    // Without the file: Dear ImGui's own font, still a font of its own.
    ImGui::DestroyContext(ctx_);
    ctx_ = ImGui::CreateContext();
    const auto fallback = install_fonts(japanese_font_paths(), symbol_font_path(), glyphs_, 13.0f, "/nonexistent/m.ttf");
    ASSERT_NE(fallback.monospace, nullptr);
    EXPECT_NE(fallback.monospace, fallback.proportional);
    EXPECT_NE(fallback.monospace->FindGlyphNoFallback('0'), nullptr);
}

TEST_F(Fonts, NoReadableFileFallsBackToTheDefaultFont) {
    const auto fonts = install_fonts({"/nonexistent/a.ttc", "/nonexistent/b.ttc"}, symbol_font_path(), glyphs_);
    EXPECT_FALSE(fonts.japanese);
    ASSERT_NE(fonts.proportional, nullptr);
    EXPECT_EQ(ImGui::GetIO().FontDefault, fonts.proportional);
    EXPECT_NE(fonts.proportional->FindGlyphNoFallback('A'), nullptr);
}

}  // namespace
}  // namespace qv
