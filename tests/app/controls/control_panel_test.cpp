// The controls, STREAM MASTER and MC / MONITOR panels: enabling, effects on the application
// object and on the engine's command channel, and what they show, clicked like a person.

#include "app/controls/control_panel.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <limits>

#include "app/decks/start.h"
#include "app/support/app_fixture.h"
#include "app/support/ui_driver.h"
#include "layout/layout_prefs.h"

namespace qv::testing {
namespace {

// The panels drawn in windows at their default places, read back and clicked.
class PanelGui : public WithGui<AppFixture> {
protected:
    // Only the panel of `key` is shown, in its window at its default place.
    void show(const std::string& key) {
        // Every panel's flag is assigned, not just the wanted one, so a second call with another
        // key also hides the panel shown before.
        for (auto& p : app_->layout.panels) p.visible = p.key == key;
        ui.steps(2);
    }
    // Empties the command queue and keeps only the newest mix settings, so other commands waiting
    // there are lost to later checks. If none were sent, the expectation fails, but a default
    // value is returned so that the test goes on without calling back() on an empty vector.
    command::SetMixSettings last_mix_settings() {
        auto all = commands_of<command::SetMixSettings>(engine_.take_commands());
        EXPECT_FALSE(all.empty());
        return all.empty() ? command::SetMixSettings{} : all.back();
    }
};

TEST_F(PanelGui, EmptyQueueDisablesStartAndShowsDashes) {
    show("controls");
    for (const char* text : {"▶ START", "■ STOP", "Ⅱ 一時停止", "停止中", "AUTOMIX", "Dance", "Ballroom", "NOW", "NEXT",
                             "クロスフェード時間", "8.0 秒", "切り替え開始", "終盤の音量低下", "条件", "AUTO GAIN",
                             "テンポ合わせ ±8%"})
        EXPECT_TRUE(ui.shows(text)) << text << "\n" << ui.all_texts();
    EXPECT_TRUE(ui.faded("▶ START"));
    EXPECT_TRUE(ui.faded("■ STOP"));
    EXPECT_TRUE(ui.faded("Ⅱ 一時停止"));
    // Asks for a further match after the first, so a single dash on the panel would not be enough.
    EXPECT_TRUE(ui.find("—", 1)) << "NOW and NEXT both show a dash";
    // The result of the click is left unchecked on purpose: what counts is that clicking the
    // greyed button does not start playback.
    ui.click("▶ START");
    EXPECT_FALSE(app_->playing);
}

TEST_F(PanelGui, StartStopAndPauseInOneRun) {
    queue_three();
    // With three entries queued, position 0 makes the first entry the NOW line and the second the
    // NEXT line.
    app_->queue_position = 0;
    show("controls");
    EXPECT_FALSE(ui.faded("▶ START"));
    EXPECT_TRUE(ui.shows("Artist a — a"));
    EXPECT_TRUE(ui.shows("Artist b — b"));
    ASSERT_TRUE(ui.click("▶ START"));
    EXPECT_TRUE(app_->playing);
    EXPECT_TRUE(ui.shows("読み込み中"));
    EXPECT_TRUE(ui.faded("Ⅱ 一時停止")) << "no pause while loading";
    auto names = command_names(engine_.take_commands());
    EXPECT_NE(std::find(names.begin(), names.end(), "Load"), names.end());

    // The test plays the engine's part here. The event has to carry the generation that START has
    // just set, since events of another generation are ignored and the state word would stay at
    // loading.
    engine_.send(event::Loaded{app_->play_generation, TimeSpan{180, 0}});
    ui.step();
    ui.step();
    EXPECT_TRUE(ui.shows("再生中"));
    ASSERT_TRUE(ui.click("Ⅱ 一時停止"));
    EXPECT_TRUE(app_->paused);
    ui.step();  // a button's own label follows its click in the next frame
    EXPECT_TRUE(ui.shows("▶ 再開"));
    EXPECT_TRUE(ui.shows("一時停止中"));
    ASSERT_TRUE(ui.click("▶ 再開"));
    EXPECT_FALSE(app_->paused);
    // The queue was last emptied after START, so it now holds the commands of both clicks in
    // order: pause first, then resume.
    auto paused = commands_of<command::SetPaused>(engine_.take_commands());
    ASSERT_EQ(paused.size(), 2u);
    EXPECT_TRUE(paused[0].paused);
    EXPECT_FALSE(paused[1].paused);

    // STOP during a crossfade: in the frame of the click the state word and the line follow.
    app_->outgoing_view = OutgoingDeckView{"/music/a.mp3", TimeSpan{170, 0}, 0.5f, 0.5f, false};
    // The current track is on deck A because current_on_deck_b is still false, so the outgoing one
    // is on B. With a progress of 0.5 the line reads "B → A 50%".
    app_->fade_progress = 0.5f;
    ui.step();
    EXPECT_TRUE(ui.shows("B → A 50%"));
    ASSERT_TRUE(ui.click("■ STOP"));
    EXPECT_TRUE(ui.shows("停止中"));
    EXPECT_FALSE(ui.shows("B → A 50%"));
    EXPECT_TRUE(ui.faded("Ⅱ 一時停止"));
    EXPECT_EQ(command_names(engine_.take_commands()), std::vector<std::string>{"Stop"});
}

// Follows each setting from the click through the application object into the command of the next
// frame. The tempo box and the mode are stored separately, and only their combination is sent.
TEST_F(PanelGui, ModeAndFadeSettingsReachTheEngine) {
    app_->tempo_match = true;
    show("controls");
    EXPECT_TRUE(ui.shows("次曲 ×1.000"));
    ASSERT_TRUE(ui.click("Ballroom"));
    EXPECT_EQ(app_->mix_mode, MixMode::Ballroom);
    EXPECT_TRUE(ui.faded("テンポ合わせ ±8%"));
    EXPECT_TRUE(app_->tempo_match) << "the box keeps its value while greyed";
    ui.click("テンポ合わせ ±8%");
    EXPECT_TRUE(app_->tempo_match);
    // Drops the commands of the frames before and during the clicks, so that the settings read
    // below come from a frame drawn after Ballroom was chosen.
    engine_.take_commands();
    ui.step();
    auto cmd = last_mix_settings();
    EXPECT_TRUE(cmd.reset_tempo);
    // The stored box is still true at this point. The command says false because the mode
    // overrides the box when the settings are built, and the box itself is not changed.
    EXPECT_FALSE(cmd.tempo_match);

    ASSERT_TRUE(ui.click("Dance"));
    EXPECT_FALSE(ui.faded("テンポ合わせ ±8%"));
    ui.step();
    // Nobody ticked the box again: going back to Dance is enough to let the kept value take
    // effect.
    cmd = last_mix_settings();
    EXPECT_FALSE(cmd.reset_tempo);
    EXPECT_TRUE(cmd.tempo_match);

    ASSERT_TRUE(ui.click("AUTO GAIN"));
    EXPECT_FALSE(app_->auto_gain);

    // Dragging the crossfade slider to its right end: 99 s, sent and written to the layout.
    auto slider = ui.find("8.0 秒");
    ASSERT_TRUE(slider);
    // The drag starts at the slider's centre and goes 400 pixels to the right, past its end, so
    // the value stops at the upper limit and does not depend on the slider's exact width.
    ui.drag(slider->center(), ImVec2(400, 0));
    EXPECT_FLOAT_EQ(app_->fade, 99.0f);
    ui.step();
    cmd = last_mix_settings();
    EXPECT_FLOAT_EQ(cmd.fade, 99.0f);
    // Each command carries the full set of settings, so the AUTO GAIN click made before the drag
    // shows up in this one too.
    EXPECT_FALSE(cmd.auto_gain);
    EXPECT_FLOAT_EQ(app_->layout.mix.fade, 99.0f);
}

// Goes from the drop detection to the fixed time before the end and back, then opens the details
// of the drop detection. A step follows each click because the list or the changed row is drawn in
// the next frame.
TEST_F(PanelGui, SwitchConditionAndItsDropMenu) {
    show("controls");
    EXPECT_FALSE(ui.shows("秒前"));
    ASSERT_TRUE(ui.click("終盤の音量低下"));
    ui.step();
    ASSERT_TRUE(ui.click("曲末の秒数")) << ui.all_texts();
    EXPECT_FALSE(app_->detect);
    ui.step();
    EXPECT_TRUE(ui.shows("8 秒前")) << ui.all_texts();
    EXPECT_FALSE(ui.shows("条件"));
    ui.hover("8 秒前");
    EXPECT_TRUE(ui.shows("例：90秒前に開始し、45秒かけて重ねる設定もできます。")) << ui.all_texts();

    // The closed list shows the current choice as its text, so the same words that were clicked as
    // an entry now open the list again.
    ASSERT_TRUE(ui.click("曲末の秒数"));
    ui.step();
    ASSERT_TRUE(ui.click("終盤の音量低下")) << ui.all_texts();
    EXPECT_TRUE(app_->detect);
    ui.step();
    ASSERT_TRUE(ui.click("条件"));
    ui.step();
    for (const char* text : {"低下 dB", "6.0", "継続 秒", "3.0", "終盤 秒", "90", "未検出時：曲末", "8 秒前",
                             "曲の後半かつ指定した残り時間内で、補正前の音量低下を判定します。"})
        EXPECT_TRUE(ui.shows(text)) << text << "\n" << ui.all_texts();
}

TEST_F(PanelGui, ValuesOutsideTheirRangeAreBroughtIntoRangeWhenShown) {
    // Both values start above their limits, 99 and 300. Each is limited by the drawing of its own
    // field, so a value whose field is hidden stays as it is until the field appears.
    app_->fade = 150.0f;
    app_->start_before_end = 500.0f;
    show("controls");
    EXPECT_FLOAT_EQ(app_->fade, 99.0f);
    EXPECT_FLOAT_EQ(app_->start_before_end, 500.0f) << "its field is not shown in the drop mode";
    // Leaving the drop mode brings the seconds field into view, and its first drawing turns 500
    // into 300.
    app_->detect = false;
    ui.step();
    EXPECT_FLOAT_EQ(app_->start_before_end, 300.0f);
    EXPECT_TRUE(ui.shows("300 秒前"));
}

TEST_F(PanelGui, TooltipsOfFadeAndTempo) {
    show("controls");
    ASSERT_TRUE(ui.hover("8.0 秒"));
    EXPECT_TRUE(ui.shows("2曲を重ねる時間。")) << ui.all_texts();
    // The mode is set directly, without a click, to grey the tempo box. The tooltip has to appear
    // on a disabled item as well, which Dear ImGui does not do by default.
    app_->mix_mode = MixMode::Ballroom;
    ui.step();
    ASSERT_TRUE(ui.hover("テンポ合わせ ±8%"));
    EXPECT_TRUE(ui.shows("Danceのみ：解析済みの拍位置で同期。")) << "also while greyed\n" << ui.all_texts();
}

TEST_F(PanelGui, StreamMasterShowsStateLevelAndMeters) {
    // "%s" would be read as a format directive by a printf-style text call, and Dear ImGui hides
    // what follows "##" in a label. The status has to appear unchanged, so it must be drawn as
    // plain text.
    app_->stream_status = "Icecast接続が拒否されました: HTTP/1.0 401 %s ##x";
    app_->output_peaks[0] = 0.1f;
    app_->output_peaks[1] = std::numeric_limits<float>::quiet_NaN();
    show("master");
    EXPECT_TRUE(ui.shows("配信：Icecast接続が拒否されました: HTTP/1.0 401 %s ##x")) << ui.all_texts();
    EXPECT_TRUE(ui.shows("CONNECT / 配信開始"));
    EXPECT_TRUE(ui.shows("LEVEL"));
    EXPECT_TRUE(ui.shows("0.80"));
    // An output peak of 0.1 is 20 · log10(0.1) = -20 dB.
    EXPECT_TRUE(ui.shows("-20"));
    EXPECT_TRUE(ui.shows("−∞")) << "a level that is not a number shows as silence";
    EXPECT_FALSE(ui.shows("nan"));

    auto level = ui.find("0.80");
    ASSERT_TRUE(level);
    // Dragging 400 pixels to the left overshoots the slider's left end, so the level stops at
    // exactly 0.
    ui.drag(level->center(), ImVec2(-400, 0));
    EXPECT_FLOAT_EQ(app_->master_level, 0.0f);
    engine_.take_commands();
    ui.step();
    EXPECT_FLOAT_EQ(last_mix_settings().master_gain, 0.0f);
}

// The reason of a refusal is what the operator needs: wrapped within the panel and whole, with
// CONNECT still in view at the panel's standard size (LEVEL and the meters may need the panel's
// scroll). The reasons: no session bus, and a session bus without a keyring service.
TEST_F(PanelGui, StreamMasterWrapsARefusalWithItsReasonWithinThePanel) {
    const std::string refusal = "Icecast接続が拒否されました: HTTP/1.0 401 Authentication Required（パスワードが空です: "
                                "資格情報ストアから読めませんでした（";
    for (const std::string reason :
         {"セッションバスがありません", "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name "
                                         "org.freedesktop.secrets was not provided by any .service files"}) {
        const std::string state = "配信：" + refusal + reason + "））";
        SCOPED_TRACE(state);
        // Removes the prefix that the panel puts in front by itself. The size counts bytes, not
        // characters: the three characters take 9 bytes in UTF-8.
        app_->stream_status = state.substr(std::string_view("配信：").size());
        app_->output_peaks[0] = app_->output_peaks[1] = 0.1f;
        show("master");
        // The status is drawn in a child window. Dear ImGui builds a child's name from its
        // parent's name, its own name and an id, so the search matches parts of the names and
        // leaves out windows that are not active in this frame.
        const ImGuiWindow* contents = nullptr;
        for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if (w->Active && w->ParentWindow &&
                std::string_view(w->ParentWindow->Name).find("###panel/master/") != std::string_view::npos &&
                std::string_view(w->Name).find("/contents_") != std::string_view::npos)
                contents = w;
        ASSERT_TRUE(contents);
        auto connect = ui.find("CONNECT / 配信開始");
        ASSERT_TRUE(connect) << ui.all_texts();

        std::string drawn;
        int lines = 0;
        for (const TextRun& r : ui.runs()) {
            // Keeps the runs of the contents window that begin above the CONNECT button; on this
            // panel they make up the status text.
            if (r.window != contents->Name || r.glyphs.front().min.y >= connect->min.y) continue;
            drawn += r.text;
            ++lines;
            EXPECT_LE(r.glyphs.back().max.x, contents->InnerClipRect.Max.x) << r.text;
        }
        std::string whole;
        // Spaces are taken out of the expected text because the collected runs are joined without
        // them. The comparison then does not depend on where the lines were broken, yet a missing
        // or cut word still fails it.
        for (char c : state)
            if (c != ' ') whole += c;
        EXPECT_EQ(drawn, whole) << ui.all_texts();
        EXPECT_GE(lines, 2);
        EXPECT_LE(connect->max.y, contents->InnerClipRect.Max.y) << "CONNECT in view";
    }
}

TEST_F(PanelGui, McMonitorChoosesTheMicrophoneAndSwitches) {
    // The device name holds a format directive and "##" to prove that the list and its closed text
    // show and store it literally.
    app_->input_devices = {"USB Audio %d ##2", "Line In"};
    std::vector<std::string> fresh = {"Line In", "Headset"};
    app_->platform.list_input_devices = [&] { return fresh; };
    show("mc");
    for (const char* text : {"既定のマイク", "更新", "MC OFF", "MIC GAIN", "MONITOR ON", "VOLUME", "MIC", "0.70"})
        EXPECT_TRUE(ui.shows(text)) << text << "\n" << ui.all_texts();
    // The first frames send the microphone settings because nothing has been remembered yet.
    // Running one more and emptying the queue leaves only what the clicks below cause.
    frame();
    engine_.take_commands();

    ASSERT_TRUE(ui.click("既定のマイク"));
    ui.step();
    ASSERT_TRUE(ui.click("USB Audio %d ##2")) << ui.all_texts();
    EXPECT_EQ(app_->mic_device, "USB Audio %d ##2");
    ui.step();
    EXPECT_TRUE(ui.shows("USB Audio %d ##2")) << "the closed text, whole";
    auto mic = commands_of<command::SetMic>(engine_.take_commands());
    ASSERT_FALSE(mic.empty());
    EXPECT_EQ(mic.back().device, "USB Audio %d ##2");

    ASSERT_TRUE(ui.click("更新"));
    EXPECT_EQ(app_->input_devices, fresh);
    // The chosen device is missing from the fresh list and stays chosen all the same: refreshing
    // replaces the list and nothing else.
    EXPECT_EQ(app_->mic_device, "USB Audio %d ##2");
    ui.step();
    // The frames around the refresh are discarded first. The next one must send no microphone
    // command, since a new list does not change the chosen device.
    engine_.take_commands();
    ui.step();
    EXPECT_TRUE(commands_of<command::SetMic>(engine_.take_commands()).empty()) << "nothing changed";

    ASSERT_TRUE(ui.click("MC OFF"));
    EXPECT_TRUE(app_->mic_on);
    ui.step();
    EXPECT_TRUE(ui.shows("MC ON"));
    mic = commands_of<command::SetMic>(engine_.take_commands());
    ASSERT_EQ(mic.size(), 1u);
    EXPECT_TRUE(mic[0].enabled);

    ASSERT_TRUE(ui.click("MONITOR ON"));
    EXPECT_FALSE(app_->monitor_on);
    ui.step();
    EXPECT_TRUE(ui.shows("MONITOR MUTE"));
    // Muting is sent as a volume of 0, without a separate command, and exactly once because the
    // queue was emptied after the microphone switch.
    auto volume = commands_of<command::SetMonitorVolume>(engine_.take_commands());
    ASSERT_EQ(volume.size(), 1u);
    EXPECT_EQ(volume[0].volume, 0.0f);
}

TEST_F(PanelGui, OtherKeysDrawNothing) {
    for (auto& p : app_->layout.panels) p.visible = false;
    // The hook calls the drawing function directly with a deck's key, inside a window of its own.
    // All panels are hidden, so any control found would have come from this call.
    after_update_ = [this] {
        ImGui::Begin("other", nullptr, ImGuiWindowFlags_NoSavedSettings);
        draw_control_panel_contents("deck_a", *app_);
        ImGui::End();
    };
    ui.steps(2);
    EXPECT_FALSE(ui.shows("START"));
    EXPECT_FALSE(ui.shows("LEVEL"));
    EXPECT_FALSE(ui.shows("MIC"));
}

}  // namespace
}  // namespace qv::testing
