// The application object as it is built: its start values, and the working mix values taken
// from the layout file.

#include "app/shell/create_app.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/support/app_fixture.h"
#include "layout/layout_prefs.h"

namespace qv::testing {
namespace {

using namespace std::chrono_literals;

using CreateApp = AppFixture;

TEST_F(CreateApp, StartValuesOfAFirstStart) {
    EXPECT_EQ(app_->mix_mode, MixMode::Dance);
    EXPECT_FALSE(app_->tempo_match);
    EXPECT_TRUE(app_->auto_gain);
    EXPECT_TRUE(app_->monitor_on);
    EXPECT_FLOAT_EQ(app_->monitor_volume, 0.7f);
    EXPECT_FLOAT_EQ(app_->master_level, 0.8f);
    EXPECT_FALSE(app_->mic_on);
    EXPECT_FLOAT_EQ(app_->fade, 8.0f);
    EXPECT_FLOAT_EQ(app_->start_before_end, 8.0f);
    EXPECT_TRUE(app_->detect);
    EXPECT_EQ(app_->stream_status, "未接続");
    EXPECT_EQ(app_->status_message, "曲一覧へ音楽を取り込み、かける曲だけQUEUEへ追加してください。");
    EXPECT_NE(app_->skin_texture, nullptr);
    // Nothing goes to the engine before the first frame.
    EXPECT_TRUE(engine_.take_commands().empty());
}

TEST_F(CreateApp, LayoutFileSetsTheWorkingMixValues) {
    struct Case {
        const char* mix_json;
        float fade;
        float start_before_end;
    };
    const Case cases[] = {
        {R"({"auto_fade": true, "fade": 3.0, "start_before_end": 5.0, "detect": false, "drop_db": 6.0, "hold": 3.0, "tail": 90.0})",
         8.0f, 5.0f},
        {R"({"auto_fade": false, "fade": 3.0, "start_before_end": null, "detect": false, "drop_db": 6.0, "hold": 3.0, "tail": 90.0})",
         3.0f, 3.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mix_json);
        LayoutPrefs prefs;
        auto text = layout_prefs_to_json(prefs);
        ASSERT_TRUE(text);
        // Replace the mix record of a default file.
        const auto at = text->find("\"mix\"");
        const auto end = text->find('}', at);
        std::string file = text->substr(0, at) + "\"mix\": " + c.mix_json + text->substr(end + 1);
        std::ofstream(dir_ / "layout-settings.json") << file;
        create_app();
        EXPECT_FLOAT_EQ(app_->fade, c.fade);
        EXPECT_FLOAT_EQ(app_->start_before_end, c.start_before_end);
        EXPECT_FALSE(app_->detect);
        // The first frame writes the working values back, and the file follows 0.8 s later.
        frame();
        EXPECT_FALSE(app_->layout.mix.auto_fade);
        EXPECT_EQ(app_->layout.mix.start_before_end, c.start_before_end);
        ASSERT_TRUE(app_->layout_changed_at);
        advance(801ms);
        frame();
        EXPECT_EQ(load_layout_prefs_from((dir_ / "layout-settings.json").string()).mix.fade, c.fade);
    }
}

}  // namespace
}  // namespace qv::testing
