// The Japanese table comes after the first frame, from a thread of its own; the first frame
// already has a glyph for every character it shows.
#include "app/ui/fonts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/support/ui_driver.h"
#include "common/text_decoding.h"

namespace qv::testing {
namespace {

using namespace std::chrono_literals;

bool in_ranges(const ImWchar* ranges, char32_t c) {
    for (; ranges[0]; ranges += 2)
        if (c >= ranges[0] && c <= ranges[1]) return true;
    return false;
}

// A character of the Japanese table that none of the program's own texts uses.
char32_t table_only_character() {
    for (const ImWchar* r = japanese_table_ranges(); r[0]; r += 2)
        for (char32_t c = r[0]; c <= r[1]; ++c)
            if (c >= 0x4E00 && c <= 0x9FFF && !in_ranges(ui_glyph_ranges(), c)) return c;
    return 0;
}

std::vector<char32_t> characters(std::string_view utf8) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const char32_t c = next_code_point(utf8, i);
        if (c >= 0x80) out.push_back(c);
    }
    return out;
}

// Every non-ASCII character of `text` has a glyph of its own in `font`.
::testing::AssertionResult has_glyphs(const ImFont* font, std::string_view text) {
    for (char32_t c : characters(text))
        if (!font->FindGlyphNoFallback(static_cast<ImWchar>(c)))
            return ::testing::AssertionFailure() << "no glyph for U+" << std::hex << static_cast<unsigned>(c) << " of "
                                                 << text;
    return ::testing::AssertionSuccess();
}

class JapaneseTable : public ::testing::Test {
protected:
    void SetUp() override {
        if (test_font_paths().empty()) GTEST_SKIP() << "no Japanese font installed";
        ctx_ = ImGui::CreateContext();
    }
    void TearDown() override {
        glyphs_.reset();  // joins a build still running, before its context goes
        if (ctx_) ImGui::DestroyContext(ctx_);
    }
    // Waits for the table to be ready, as the frames do; false after 30 s.
    bool wait_ready() {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (glyphs_->japanese_table_state() != FontGlyphs::TableState::Ready) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    ImGuiContext* ctx_ = nullptr;
    std::unique_ptr<FontGlyphs> glyphs_ = std::make_unique<FontGlyphs>();
};

TEST_F(JapaneseTable, ComesAfterTheFirstAtlasWithEveryCharacterNotedMeanwhile) {
    const char32_t kanji = table_only_character();
    ASSERT_NE(kanji, 0u);
    std::string kanji_text;
    append_utf8(kanji_text, kanji);

    glyphs_->note("檸檬の歌");  // known at start: in the first atlas
    const InstalledFonts first =
        install_fonts(japanese_font_paths(), symbol_font_path(), *glyphs_, 13.0f, monospace_font_path());
    ASSERT_TRUE(first.japanese);
    EXPECT_TRUE(has_glyphs(first.proportional, "檸檬の歌"));
    EXPECT_EQ(first.proportional->FindGlyphNoFallback(static_cast<ImWchar>(kanji)), nullptr) << "the table comes later";
    EXPECT_FALSE(glyphs_->covers(kanji));

    ASSERT_TRUE(glyphs_->japanese_table_startable());
    glyphs_->start_japanese_table();
    EXPECT_FALSE(glyphs_->japanese_table_startable()) << "once";
    // Noted while the table is on its way (and not rebuilt into the first atlas): the atlas that is
    // swapped in must hold it all the same, however early its first build ended.
    glyphs_->note("薔薇");
    ASSERT_TRUE(wait_ready());
    const InstalledFonts table = glyphs_->install_japanese_table();
    EXPECT_EQ(glyphs_->japanese_table_state(), FontGlyphs::TableState::Installed);

    ImGuiIO& io = ImGui::GetIO();
    EXPECT_EQ(io.FontDefault, table.proportional);
    EXPECT_EQ(small_font(), table.small);
    for (const ImFont* font : {table.proportional, table.small}) {
        EXPECT_EQ(font->ContainerAtlas, io.Fonts);
        EXPECT_TRUE(has_glyphs(font, "檸檬の歌 薔薇 " + kanji_text + "⚙…"));
    }
    EXPECT_EQ(std::string(table.monospace->ConfigData->Name), "Monospace");
    EXPECT_TRUE(glyphs_->covers(kanji));
    EXPECT_FALSE(glyphs_->rebuild_needed());

    // A character that arrives later is added to the whole atlas, table and all.
    glyphs_->note("Жизнь " + kanji_text);
    ASSERT_TRUE(glyphs_->rebuild_needed());
    glyphs_->rebuild_atlas();
    EXPECT_TRUE(has_glyphs(table.proportional, "Жизнь 檸檬 薔薇 " + kanji_text));
}

// Without a Japanese face there is no table to build.
TEST_F(JapaneseTable, NeedsAJapaneseFace) {
    install_fonts({"/nonexistent/a.ttc"}, symbol_font_path(), *glyphs_);
    EXPECT_FALSE(glyphs_->japanese_table_startable());
    glyphs_->start_japanese_table();
    EXPECT_EQ(glyphs_->japanese_table_state(), FontGlyphs::TableState::Absent);
}

// The restored library's characters are in the first atlas: the first frame draws every text with
// its own glyphs and asks for no rebuild; the table follows without changing what is shown.
class FirstFrame : public WithGui<> {
protected:
    void restore_library() {
        // Missing files come back with their stored texts.
        std::ofstream(dir_ / "music-library.json") << R"({"tracks": [
            {"path": "/m/檸檬.mp3", "title": "檸檬の歌", "artist": "薔薇アーティスト"},
            {"path": "/m/b.mp3", "title": "Ωμέγα – Жизнь", "artist": "€ Band"}],
            "queue": ["/m/檸檬.mp3"]})";
        create_app();
    }
};

TEST_F(FirstFrame, ShowsTheRestoredLibraryWithItsOwnGlyphs) {
    restore_library();
    const std::vector<std::string> texts = {"檸檬の歌", "薔薇アーティスト", "Ωμέγα–Жизнь", "€Band",
                                            "曲一覧2曲/QUEUE1曲を復元しました（停止中）"};
    for (const auto& text : texts) EXPECT_TRUE(has_glyphs(ImGui::GetIO().FontDefault, text));

    ui.step();
    EXPECT_FALSE(last_.font_rebuild()) << "nothing was missing from the first atlas";
    for (const auto& text : texts) EXPECT_TRUE(ui.shows(text)) << text << "\n" << ui.all_texts();

    ASSERT_TRUE(frames_until([&] { return app_->glyphs->japanese_table_state() == FontGlyphs::TableState::Installed; }));
    ui.step();
    for (const auto& text : texts) EXPECT_TRUE(ui.shows(text)) << text << "\n" << ui.all_texts();
    EXPECT_EQ(app_->monospace_font->ContainerAtlas, ImGui::GetIO().Fonts);
}

}  // namespace
}  // namespace qv::testing
