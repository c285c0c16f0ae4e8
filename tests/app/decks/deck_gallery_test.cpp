// The two deck cards in the middle of an automatic crossfade, with cover pictures and
// waveforms, drawn by the real window shell (SDL2 + OpenGL) and read back from the screen. The
// covers come from the tags of the tracks' files as in a show: read and decoded on their thread,
// uploaded by a frame. The picture is left in $QV_TEST_TMP/deck_cards.png for a person to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image_write.h>

#include "app/decks/cover_textures.h"
#include "app/decks/deck_card.h"
#include "app/shell/create_app.h"
#include "app/shell/frame_update.h"
#include "app/shell/gui_shell.h"
#include "app/state/app_state.h"
#include "app/support/app_fixture.h"
#include "app/support/test_platform.h"
#include "app/ui/fonts.h"
#include "library/track_tags.h"
#include "support/id3_bytes.h"

namespace qv {
namespace {

using Bytes = std::vector<std::uint8_t>;

void append(void* ctx, void* data, int size) {
    auto* out = static_cast<Bytes*>(ctx);
    out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
}

// A 200 × 200 sleeve: a diagonal colour wash with a light ring, as PNG or JPEG.
Bytes sleeve(bool png, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    constexpr int n = 200;
    std::vector<std::uint8_t> rgb(n * n * 3);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const float t = static_cast<float>(x + y) / (2 * n);
            const float d = std::hypot(x - n / 2.0f, y - n / 2.0f);
            const bool ring = d > 55 && d < 62;
            std::uint8_t* p = &rgb[(y * n + x) * 3];
            p[0] = ring ? 240 : static_cast<std::uint8_t>(r * (1 - t) + 20 * t);
            p[1] = ring ? 240 : static_cast<std::uint8_t>(g * (1 - t) + 20 * t);
            p[2] = ring ? 240 : static_cast<std::uint8_t>(b * (1 - t) + 40 * t);
        }
    Bytes out;
    if (png)
        stbi_write_png_to_func(append, &out, n, n, 3, rgb.data(), n * 3);
    else
        stbi_write_jpg_to_func(append, &out, n, n, 3, rgb.data(), 92);
    return out;
}

std::vector<float> waveform(int seed) {
    std::vector<float> w(640);
    for (int i = 0; i < 640; ++i) {
        const float env = 0.55f + 0.35f * std::sin(i * 0.021f + seed) * std::sin(i * 0.0041f + seed);
        w[i] = std::clamp(env + 0.12f * std::sin(i * 0.9f * (seed + 1)), 0.05f, 1.0f);
    }
    return w;
}

// A track read from an MP3 at `path` whose tag holds `cover` as its picture, with the fields of
// an analysed track.
Track analysed(const std::filesystem::path& path, const Bytes& cover, std::string title, std::string artist, float bpm,
               std::uint64_t secs, int seed) {
    const Bytes apic = testing::id3::cat({{0}, testing::id3::bytes("image/png"), {0, 3, 0}, cover});
    const Bytes file = testing::id3::cat({testing::id3::tag(3, 0, testing::id3::frame23("APIC", apic)), Bytes(64, 0)});
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    Track t = build_track(path.string());
    t.title = std::move(title);
    t.artist = std::move(artist);
    t.bpm = bpm;
    t.duration = TimeSpan{secs, 0};
    t.waveform = waveform(seed);
    return t;
}

class Gallery : public ShellApp {
public:
    Gallery(const CreationContext& ctx, std::optional<Screenshot>& out) : picture_(out) {
        // A folder of its own each run: a library that an earlier, slower run saved there
        // would be restored ahead of the tracks below, without their waveforms.
        const std::filesystem::path dir = testing::fresh_test_dir();
        app_ = create_app_state(testing::TestPlatform(dir)
                                    .engine_ends(commands_, events_)
                                    .window_textures(ctx)
                                    .installed_fonts(),
                                {});

        AppState& a = *app_;
        a.layout.panels = default_panels();
        a.layout.panels.resize(2);
        a.layout.panels[0].width = a.layout.panels[1].width = 600;
        a.layout.panels[0].height = a.layout.panels[1].height = 360;
        a.layout.panels[1].x = 630;

        const Track out_track = analysed(dir / "夜明けのテーマ.mp3", sleeve(true, 200, 90, 40), "夜明けのテーマ",
                                         "Test Artist A", 124, 225, 1);
        const Track in_track = analysed(dir / "second-light.mp3", sleeve(false, 40, 110, 190),
                                        "Second Light (Extended Mix)", "Test Artist B", 128, 250, 4);
        a.library.push_back(out_track);
        a.library.push_back(in_track);
        a.queue = {out_track.path, in_track.path};
        // Ten seconds after the switch from A to B: A fades out, B plays tempo-matched.
        a.queue_position = 1;
        a.playing = true;
        a.current_on_deck_b = true;
        a.position = TimeSpan{10, 0};
        a.current_rate = 124.0f / 128.0f;
        a.current_peaks[0] = 0.7f;
        a.current_peaks[1] = 0.65f;
        a.outgoing_view = OutgoingDeckView{out_track.path, TimeSpan{215, 0}, 0.08f, 0.06f, false};
        a.outgoing_rate = 1.0f;
        a.monitor_on = false;

    }

    void update(ShellFrame& frame) override {
        update_frame(*app_, frame);
        picture_.frame(frame, crossfade_drawn(frame));
    }
    void on_exit() override {}

    std::unique_ptr<AppState> app_;

private:
    // Both cards on the screen, each with its track's waveform and cover.
    bool crossfade_drawn(const ShellFrame& frame) const {
        if (!testing::window_has_size(frame, 1260, 470)) return false;
        for (DeckSide side : {DeckSide::A, DeckSide::B}) {
            const DeckCardState st = deck_card_state(app_->lists(), app_->playback(), side);
            if (!st.track) return false;
            const Track& t = app_->library[*st.track];
            if (t.waveform.empty() || !app_->cover_textures.find(t.path)) return false;
        }
        int panels = 0;
        for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && !(w->Flags & ImGuiWindowFlags_ChildWindow) &&
                std::string_view(w->Name).find("###panel/deck_") != std::string_view::npos)
                ++panels;
        return panels == 2;
    }

    std::optional<Receiver<EngineCommand>> commands_;
    std::optional<Sender<EngineEvent>> events_;
    testing::PictureWhenReady picture_;
};

TEST(DeckGallery, TwoCardsInACrossfadeWithCoversAndWaveforms) {
    if (!testing::has_display()) GTEST_SKIP() << "no display (runs under xvfb-run)";
    std::optional<Screenshot> shot;
    WindowOptions options;
    options.width = 1260;
    options.height = 470;
    auto result = run_gui_shell("deck cards", options, [&](const CreationContext& ctx) {
        return std::make_unique<Gallery>(ctx, shot);
    });
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(shot) << "the crossfade was not drawn within 30 s";
    testing::save_png(*shot, "deck_cards.png");
    auto count_near = [&](int x0, int x1, int y0, int y1, std::array<int, 3> rgb, int tol) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const std::uint8_t* p = shot->rgba.data() + (static_cast<std::size_t>(y) * shot->width + x) * 4;
                if (std::abs(p[0] - rgb[0]) <= tol && std::abs(p[1] - rgb[1]) <= tol && std::abs(p[2] - rgb[2]) <= tol)
                    ++n;
            }
        return n;
    };
    // Cards at (15, 81) and (637, 81), 600 wide; s = 298 / 330. The waveform boxes are at
    // y 81 + 198s .. 81 + 232s; the cover boxes around x + 92.
    const float s = 298.0f / 330.0f;
    const int wy0 = static_cast<int>(81 + 198 * s) + 2, wy1 = static_cast<int>(81 + 232 * s) - 2;
    // A has played almost all (amber), B only its first seconds (cyan).
    EXPECT_GT(count_near(27, 590, wy0, wy1, {245, 197, 76}, 2), 3000);
    EXPECT_GT(count_near(649, 1212, wy0, wy1, {96, 210, 237}, 2), 50);
    EXPECT_GT(count_near(649, 1212, wy0, wy1, {92, 92, 92}, 2), 3000);
    // Each cover box shows its picture's light ring.
    const int cy0 = static_cast<int>(81 + 123 * s - 52 * s), cy1 = static_cast<int>(81 + 123 * s + 52 * s);
    EXPECT_GT(count_near(15 + 92 - 47, 15 + 92 + 47, cy0, cy1, {240, 240, 240}, 12), 100);
    EXPECT_GT(count_near(637 + 92 - 47, 637 + 92 + 47, cy0, cy1, {240, 240, 240}, 12), 100);
}

}  // namespace
}  // namespace qv
