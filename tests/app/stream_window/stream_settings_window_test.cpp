// The stream settings window: opening, SAVE through the settings file and the credential
// store, the message line, and what the window shows, driven like a person would.

#include "app/stream_window/stream_settings_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>

#include <imgui_internal.h>

#include "app/support/app_fixture.h"
#include "app/support/ui_driver.h"
#include "stream/stream_settings_file.h"

namespace qv::testing {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class StreamSettingsWindow : public AppFixture {
protected:
    platform::MemoryCredentialStore* store() {
        return static_cast<platform::MemoryCredentialStore*>(app_->platform.credentials.get());
    }
    fs::path settings_file() const { return dir_ / "stream-settings.json"; }
    void pretend_streaming() {
        app_->stream_connection.emplace(std::move(make_stream_parts(app_->stream_settings).connection));
        app_->connected = true;
    }
    // Frames until the credential store has answered every call.
    bool store_answered() {
        return frames_until([&] { return app_->credential_worker->pending() == 0; });
    }
    StreamSettings edited() {
        StreamSettings s;
        s.server = "radio.example.org";
        s.port = 8010;
        s.password = "hackme";
        s.station_name = "夜の放送";
        return s;
    }
};

TEST_F(StreamSettingsWindow, OpeningTakesTheActiveSettingsAndClearsTheLine) {
    app_->stream_settings.server = "a.example";
    app_->stream_settings_edit.server = "left over";
    app_->settings_message = "保存エラー: old";
    open_stream_settings_window(*app_);
    EXPECT_TRUE(app_->stream_window_open);
    EXPECT_EQ(app_->stream_settings_edit, app_->stream_settings);
    EXPECT_TRUE(app_->settings_message.empty());
}

TEST_F(StreamSettingsWindow, SaveWritesTheFileAndKeepsThePasswordInTheStore) {
    open_stream_settings_window(*app_);
    app_->stream_settings_edit = edited();
    auto f = stream_settings_window_fields(app_->stream(), app_->status(), app_->platform);
    EXPECT_TRUE(save_clicked(f));
    EXPECT_EQ(app_->stream_settings, edited());
    EXPECT_EQ(app_->settings_message, "保存しました");
    ASSERT_TRUE(store_answered());
    EXPECT_EQ(store()->password, "hackme");
    const std::string text = read_all(settings_file());
    EXPECT_NE(text.find("\"password\": \"\""), std::string::npos);
    EXPECT_EQ(text.find("hackme"), std::string::npos);
    EXPECT_NE(text.find("夜の放送"), std::string::npos);
}

TEST_F(StreamSettingsWindow, FailedSaveShowsTheErrorAndChangesNothing) {
    // A folder where the file goes: the rename cannot replace it (root ignores permissions).
    fs::create_directories(settings_file() / "x");
    const StreamSettings before = app_->stream_settings;
    open_stream_settings_window(*app_);
    app_->stream_settings_edit = edited();
    auto f = stream_settings_window_fields(app_->stream(), app_->status(), app_->platform);
    EXPECT_FALSE(save_clicked(f));
    EXPECT_EQ(app_->stream_settings, before);
    EXPECT_TRUE(app_->settings_message.starts_with("保存エラー: ")) << app_->settings_message;
    EXPECT_GT(app_->settings_message.size(), std::string("保存エラー: ").size());
}

TEST_F(StreamSettingsWindow, UnavailableStoreSavesWithoutThePasswordAndSaysSo) {
    credentials_ = platform::make_unavailable_credential_store("セッションバスがありません");
    create_app();
    open_stream_settings_window(*app_);
    app_->stream_settings_edit = edited();
    auto f = stream_settings_window_fields(app_->stream(), app_->status(), app_->platform);
    EXPECT_TRUE(save_clicked(f));
    EXPECT_EQ(app_->settings_message, "保存しました");
    ASSERT_TRUE(store_answered());
    EXPECT_NE(app_->status_message.find("パスワードは保存されていません"), std::string::npos) << app_->status_message;
    EXPECT_EQ(read_all(settings_file()).find("hackme"), std::string::npos);
    // This run still streams with the password it was given.
    EXPECT_EQ(app_->stream_settings.password, "hackme");
}

TEST_F(StreamSettingsWindow, SaveDoesNothingWhileAConnectionExists) {
    pretend_streaming();
    open_stream_settings_window(*app_);
    app_->stream_settings_edit.server = "other.example";
    auto f = stream_settings_window_fields(app_->stream(), app_->status(), app_->platform);
    EXPECT_FALSE(save_clicked(f));
    EXPECT_EQ(app_->stream_settings.server, "");
    EXPECT_FALSE(fs::exists(settings_file()));
}

// A store whose every call waits until the test lets it go, as a locked keyring's prompt does.
class HeldStore : public platform::CredentialStore {
public:
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    platform::MemoryCredentialStore inner;
    std::expected<std::optional<std::string>, platform::CredentialError> load() override {
        released.wait();
        return inner.load();
    }
    std::expected<void, platform::CredentialError> store(std::string_view p) override {
        released.wait();
        return inner.store(p);
    }
    std::expected<void, platform::CredentialError> remove() override {
        released.wait();
        return inner.remove();
    }
};

TEST_F(StreamSettingsWindow, SaveNeverWaitsForTheCredentialStore) {
    auto held = std::make_unique<HeldStore>();
    HeldStore* store = held.get();
    credentials_ = std::move(held);
    create_app();
    open_stream_settings_window(*app_);
    app_->stream_settings_edit = edited();
    auto f = stream_settings_window_fields(app_->stream(), app_->status(), app_->platform);
    // SAVE returns while the store is still busy; so do the frames after it.
    EXPECT_TRUE(save_clicked(f));
    EXPECT_EQ(app_->settings_message, "保存しました");
    EXPECT_EQ(app_->stream_settings, edited());
    for (int i = 0; i < 3; ++i) frame();
    EXPECT_NE(read_all(settings_file()).find("radio.example.org"), std::string::npos);
    store->release.set_value();
    ASSERT_TRUE(store_answered());
    EXPECT_EQ(store->inner.password, "hackme");
}

TEST_F(StreamSettingsWindow, StoreThatRefusesThePasswordIsSaidInTheStatusLine) {
    auto refusing = std::make_unique<platform::MemoryCredentialStore>();
    refusing->fail_with = platform::CredentialError{platform::CredentialError::Kind::Failed, "denied"};
    credentials_ = std::move(refusing);
    create_app();
    open_stream_settings_window(*app_);
    app_->stream_settings_edit = edited();
    auto f = stream_settings_window_fields(app_->stream(), app_->status(), app_->platform);
    EXPECT_TRUE(save_clicked(f));
    ASSERT_TRUE(store_answered());
    EXPECT_EQ(app_->status_message, "パスワードを資格情報ストアに保存できません: denied。今回の起動中だけ使います");
    EXPECT_EQ(app_->stream_settings.password, "hackme");
}

// At start-up the stored password arrives a few frames later; when it cannot be read for settings
// that need it, the bottom line says so with the store's reason.
TEST_F(StreamSettingsWindow, StartUpReadsTheStoredPasswordOrSaysWhyNot) {
    StreamSettings saved = edited();
    saved.password.clear();
    ASSERT_TRUE(write_stream_settings_file(settings_file().string(), saved));
    struct Case {
        std::string what;
        std::optional<platform::CredentialError> error;
        std::optional<std::string> stored;
        std::string username;
        bool file;
        std::string password;  // the active password once the store answered
        bool notice;
    };
    using Kind = platform::CredentialError::Kind;
    const Case cases[] = {
        {"stored", std::nullopt, "from-store", "source", true, "from-store", false},
        {"nothing stored", std::nullopt, std::nullopt, "source", true, "", false},
        {"locked", platform::CredentialError{Kind::Unavailable, "キーリングがロックされています"}, std::nullopt, "source", true, "",
         true},
        {"no bus", platform::CredentialError{Kind::Unavailable, "セッションバスがありません"}, std::nullopt, "source", true, "", true},
        {"no user name", platform::CredentialError{Kind::Unavailable, "セッションバスがありません"}, std::nullopt, "", true, "",
         false},
        {"no file", platform::CredentialError{Kind::Unavailable, "セッションバスがありません"}, std::nullopt, "source", false, "",
         false},
    };
    for (const auto& c : cases) {
        StreamSettings on_disk = saved;
        on_disk.username = c.username;
        fs::remove(settings_file());
        if (c.file) {
            ASSERT_TRUE(write_stream_settings_file(settings_file().string(), on_disk));
        }
        auto store = std::make_unique<platform::MemoryCredentialStore>();
        store->password = c.stored;
        store->fail_with = c.error;
        credentials_ = std::move(store);
        create_app();
        const std::string first_line = app_->status_message;
        ASSERT_TRUE(store_answered()) << c.what;
        EXPECT_EQ(app_->stream_settings.password, c.password) << c.what;
        EXPECT_EQ(app_->stream_settings_edit.password, c.password) << c.what;
        if (c.notice) {
            EXPECT_EQ(app_->status_message, "配信パスワードを資格情報ストアから読めません（" + c.error->text +
                                                 "）。STREAM SETTINGSで入力してください")
                << c.what;
        } else {
            EXPECT_EQ(app_->status_message, first_line) << c.what;
        }
        EXPECT_EQ(app_->stream_password_unreadable.has_value(), c.error.has_value()) << c.what;
    }
}

TEST(StreamSettingsTexts, ClosedListTexts) {
    EXPECT_EQ(bitrate_text(192), "192 kbps");
    EXPECT_EQ(bitrate_text(224), "224 kbps");
    EXPECT_EQ(sample_rate_text(48000), "48 kHz");
    EXPECT_EQ(sample_rate_text(44100), "44.1 kHz");
    EXPECT_EQ(sample_rate_text(32000), "44.1 kHz");
}

// The window in frames, with the Japanese font so that its labels can be read back.
using StreamSettingsWindowGui = WithGui<StreamSettingsWindow>;

TEST_F(StreamSettingsWindowGui, ShowsEveryFieldAndTheButtons) {
    open_stream_settings_window(*app_);
    ui.steps(2);  // a new window is measured in its first frame and shown in the second
    for (const char* text : {"STREAM SERVER SETTINGS", "Streaming Server", "Server Type", "Icecast 2", "Server Address",
                             "Port", "8000", "Mount Point", "/stream", "Username", "source", "Password", "Encoder",
                             "Format", "MP3", "Bitrate", "192 kbps", "Sample Rate", "44.1 kHz", "Channels", "Stereo",
                             "Stream Info", "Station Name", "Quorvane", "Genre", "Website",
                             "Send current Artist - Title metadata", "接続方法", "SAVE", "CANCEL"})
        EXPECT_TRUE(ui.shows(text)) << text << "\n" << ui.all_texts();
    EXPECT_FALSE(ui.faded("SAVE"));
}

TEST_F(StreamSettingsWindowGui, PasswordIsMasked) {
    app_->stream_settings.password = "hackme";
    open_stream_settings_window(*app_);
    ui.steps(2);  // a new window is measured in its first frame and shown in the second
    EXPECT_FALSE(ui.shows("hackme"));
    EXPECT_TRUE(ui.shows("******"));
}

TEST_F(StreamSettingsWindowGui, HowToConnectThenSaveShowsTheMessageAndCloses) {
    open_stream_settings_window(*app_);
    ui.steps(2);  // a new window is measured in its first frame and shown in the second
    ASSERT_TRUE(ui.click("接続方法"));
    EXPECT_TRUE(ui.shows("設定を保存後、STREAM MASTER の CONNECT で接続してください。")) << ui.all_texts();
    app_->stream_settings_edit.server = "radio.example.org";
    ASSERT_TRUE(ui.click("SAVE"));
    // Drawn in the frame of the click; the window is gone at its end.
    EXPECT_TRUE(ui.shows("保存しました")) << ui.all_texts();
    EXPECT_FALSE(app_->stream_window_open);
    EXPECT_EQ(app_->stream_settings.server, "radio.example.org");
    ui.step();
    EXPECT_FALSE(ui.shows("Streaming Server"));
}

TEST_F(StreamSettingsWindowGui, SaveIsDisabledWhileStreamingButTheWindowEdits) {
    pretend_streaming();
    open_stream_settings_window(*app_);
    ui.steps(2);  // a new window is measured in its first frame and shown in the second
    EXPECT_TRUE(ui.faded("SAVE"));
    EXPECT_FALSE(ui.faded("CANCEL"));
    ui.click("SAVE");
    EXPECT_TRUE(app_->stream_window_open);
    EXPECT_TRUE(app_->settings_message.empty());
    // The drop-down lists still edit the copy.
    ASSERT_TRUE(ui.click("192 kbps"));
    ui.step();  // the list appears in the frame after it opened
    ASSERT_TRUE(ui.click("320 kbps")) << ui.all_texts();
    EXPECT_EQ(app_->stream_settings_edit.bitrate, 320);
    EXPECT_EQ(app_->stream_settings.bitrate, 192);
}

TEST_F(StreamSettingsWindowGui, HandEditedValuesShowAsStored) {
    app_->stream_settings.server_type = "SHOUTcast";
    app_->stream_settings.bitrate = 224;
    app_->stream_settings.sample_rate = 32000;
    // Outside text is drawn as it is: no format, nothing hidden after "##".
    app_->stream_settings.station_name = "FM %s ##1";
    open_stream_settings_window(*app_);
    ui.steps(2);  // a new window is measured in its first frame and shown in the second
    EXPECT_TRUE(ui.shows("SHOUTcast"));
    EXPECT_TRUE(ui.shows("224 kbps"));
    EXPECT_TRUE(ui.shows("44.1 kHz"));
    EXPECT_TRUE(ui.shows("FM %s ##1")) << ui.all_texts();

    ASSERT_TRUE(ui.click("SHOUTcast"));
    ui.step();
    EXPECT_TRUE(ui.shows("SHOUTcast 1（従来方式）")) << ui.all_texts();
    ASSERT_TRUE(ui.click("SHOUTcast 1（従来方式）"));
    EXPECT_EQ(app_->stream_settings_edit.server_type, "SHOUTcast 1");
    EXPECT_EQ(app_->stream_settings_edit.sample_rate, 32000u);
    ASSERT_TRUE(ui.click("44.1 kHz"));
    ui.step();
    ASSERT_TRUE(ui.click("48 kHz"));
    EXPECT_EQ(app_->stream_settings_edit.sample_rate, 48000u);
}

TEST_F(StreamSettingsWindowGui, CancelClosesAndReopeningShowsTheActiveSettings) {
    open_stream_settings_window(*app_);
    ui.steps(2);  // a new window is measured in its first frame and shown in the second
    ASSERT_TRUE(ui.click("Stereo"));
    EXPECT_FALSE(app_->stream_settings_edit.stereo);
    ASSERT_TRUE(ui.click("CANCEL"));
    EXPECT_FALSE(app_->stream_window_open);
    EXPECT_TRUE(app_->stream_settings.stereo);
    open_stream_settings_window(*app_);
    EXPECT_TRUE(app_->stream_settings_edit.stereo);
}

TEST_F(StreamSettingsWindowGui, TitleBarCloseButtonClosesWithoutSaving) {
    open_stream_settings_window(*app_);
    ui.steps(2);
    app_->stream_settings_edit.server = "not saved";
    const ImGuiWindow* w = ImGui::FindWindowByName("STREAM SERVER SETTINGS");
    ASSERT_NE(w, nullptr);
    // The close button sits at the right end of the title bar.
    const ImGuiStyle& style = ImGui::GetStyle();
    const float font = ImGui::GetFontSize();
    ui.click_at(ImVec2(w->Pos.x + w->Size.x - style.FramePadding.x - font * 0.5f, w->Pos.y + style.FramePadding.y + font * 0.5f));
    EXPECT_FALSE(app_->stream_window_open);
    EXPECT_EQ(app_->stream_settings.server, "");
    EXPECT_FALSE(fs::exists(settings_file()));
}

// Every glyph the window drew in the last frame lies inside its visible area.
void expect_all_text_inside(const UiDriver& ui, const ImGuiWindow* w) {
    int glyphs = 0;
    for (const TextRun& run : ui.runs()) {
        if (run.window.rfind("STREAM SERVER SETTINGS", 0) != 0) continue;
        for (const DrawnGlyph& g : run.glyphs) {
            ++glyphs;
            EXPECT_LE(g.max.x, w->InnerClipRect.Max.x + 1) << run.text;
            EXPECT_LE(g.max.y, w->InnerClipRect.Max.y + 1) << run.text;
        }
    }
    EXPECT_GT(glyphs, 100);
}

TEST_F(StreamSettingsWindowGui, TheMessageLineIsShownWheneverThereIsOne) {
    fs::create_directories(settings_file() / "x");  // SAVE fails: a folder holds the file's place
    open_stream_settings_window(*app_);
    ui.steps(2);
    const ImGuiWindow* w = ImGui::FindWindowByName("STREAM SERVER SETTINGS");
    ASSERT_NE(w, nullptr);
    const float height = w->Size.y;
    ASSERT_TRUE(ui.click("SAVE"));
    ASSERT_EQ(app_->settings_message.rfind("保存エラー: ", 0), 0u) << app_->settings_message;
    ui.step();  // the window takes the height of its new contents
    const auto line = ui.find("保存エラー:");
    ASSERT_TRUE(line) << ui.all_texts();
    EXPECT_GT(w->Size.y, height);
    EXPECT_EQ(w->ScrollMax.y, 0.0f) << "nothing hidden below the bottom edge";
    expect_all_text_inside(ui, w);

    // A long text, a path say, wraps within the window's width, which stays.
    app_->settings_message = "保存エラー: " + std::string(12, 'x') + "/" + std::string(200, 'y') + "/stream-settings.json";
    ui.steps(2);
    EXPECT_FLOAT_EQ(w->Size.x, 520.0f);
    EXPECT_TRUE(ui.shows("stream-settings.json")) << ui.all_texts();
    EXPECT_EQ(w->ScrollMax.y, 0.0f);
    expect_all_text_inside(ui, w);

    // "接続方法" replaces the message; the window shrinks back to fit.
    ASSERT_TRUE(ui.click("接続方法"));
    ui.step();
    EXPECT_TRUE(ui.shows("設定を保存後、STREAM MASTER の CONNECT で接続してください。")) << ui.all_texts();
    EXPECT_LT(w->Size.y, height + 3 * ImGui::GetTextLineHeightWithSpacing());
    expect_all_text_inside(ui, w);
}

TEST_F(StreamSettingsWindowGui, InAMainWindowTooLowTheMessageIsScrolledIntoView) {
    ImGui::GetIO().DisplaySize = ImVec2(960, 300);
    fs::create_directories(settings_file() / "x");
    open_stream_settings_window(*app_);
    ui.steps(2);
    const ImGuiWindow* w = ImGui::FindWindowByName("STREAM SERVER SETTINGS");
    ASSERT_NE(w, nullptr);
    ASSERT_GT(w->ScrollMax.y, 0.0f) << "the window is taller than the main window";
    EXPECT_FALSE(ui.shows("SAVE")) << "below the main window's bottom edge";
    auto f = stream_settings_window_fields(app_->stream(), app_->status(), app_->platform);
    ASSERT_FALSE(save_clicked(f));  // as SAVE does, once scrolled to
    ui.steps(2);
    const auto line = ui.find("保存エラー:");
    ASSERT_TRUE(line) << ui.all_texts();
    EXPECT_LE(line->max.y, w->InnerClipRect.Max.y + 1);
    // The operator can still scroll back up to the fields.
    ImGui::SetScrollY(const_cast<ImGuiWindow*>(w), 0.0f);
    ui.steps(2);
    EXPECT_EQ(w->Scroll.y, 0.0f);
    EXPECT_TRUE(ui.shows("Server Address"));
}

}  // namespace
}  // namespace qv::testing
