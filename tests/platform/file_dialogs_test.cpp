// The GTK dialogs: extension filters in any case; without a display every dialog counts as
// cancelled; under a display each dialog is answered by a timer standing in for the operator.
#include "platform/file_dialogs.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "support/temp_dir.h"

namespace qv::platform {
namespace {

TEST(FileDialogs, ExtensionsMatchInAnyCase) {
    const std::vector<std::string> audio = {"mp3", "wav", "flac", "ogg", "m4a"};
    EXPECT_TRUE(name_has_extension("A.MP3", audio));
    EXPECT_TRUE(name_has_extension("/music/x.y.Flac", audio));
    EXPECT_TRUE(name_has_extension("曲.m4a", audio));
    EXPECT_FALSE(name_has_extension("mp3", audio));
    EXPECT_FALSE(name_has_extension("a.mp", audio));
    EXPECT_FALSE(name_has_extension("a.mp3.txt", audio));
    EXPECT_FALSE(name_has_extension("a.", audio));
    EXPECT_TRUE(name_has_extension("list.M3U8", std::vector<std::string>{"m3u", "m3u8"}));
}

bool has_display() { return std::getenv("DISPLAY") != nullptr; }

// Runs `act` on the file chooser once it is shown and accepts it a moment later (a folder set
// by `act` loads in the background first).
// `look` runs right before the answer.
void answer_next_dialog(std::function<void(GtkFileChooser*)> act, std::function<void(GtkFileChooser*)> look = {}) {
    struct Answer {
        std::function<void(GtkFileChooser*)> act;
        std::function<void(GtkFileChooser*)> look;
        int ticks_since_shown = -1;
    };
    g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            auto* answer = static_cast<Answer*>(data);
            GtkWidget* dialog = nullptr;
            GList* windows = gtk_window_list_toplevels();
            for (GList* w = windows; w; w = w->next)
                if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
                    dialog = GTK_WIDGET(w->data);
            g_list_free(windows);
            if (!dialog) return G_SOURCE_CONTINUE;
            if (answer->ticks_since_shown < 0) answer->act(GTK_FILE_CHOOSER(dialog));
            if (++answer->ticks_since_shown < 10) return G_SOURCE_CONTINUE;
            if (answer->look) answer->look(GTK_FILE_CHOOSER(dialog));
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
            delete answer;
            return G_SOURCE_REMOVE;
        },
        new Answer{std::move(act), std::move(look)});
}

TEST(FileDialogs, WithoutADisplayEveryDialogIsCancelled) {
    if (has_display()) GTEST_SKIP() << "a display is there";
    auto dialogs = make_gtk_file_dialogs();
    EXPECT_TRUE(dialogs->open_files({"音声", {"mp3"}}).empty());
    EXPECT_FALSE(dialogs->choose_folder(std::string("/tmp")));
    const FileFilter filters[] = {{"M3U8 (UTF-8)", {"m3u8"}}};
    EXPECT_FALSE(dialogs->save_file(filters, "queue.m3u8"));
}

TEST(FileDialogs, DialogsUnderADisplayReturnWhatWasChosen) {
    if (!has_display()) GTEST_SKIP() << "no display (runs under xvfb-run)";
    const std::filesystem::path dir = testing::fresh_temp_dir("dialogs");
    std::filesystem::create_directory(dir / "曲");
    auto dialogs = make_gtk_file_dialogs();

    // The save dialog: its filters in order, the proposed name filled in.
    std::vector<std::string> filter_names;
    answer_next_dialog([&](GtkFileChooser* chooser) {
        GSList* filters = gtk_file_chooser_list_filters(chooser);
        for (GSList* f = filters; f; f = f->next) filter_names.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
        g_slist_free(filters);
        gtk_file_chooser_set_current_folder(chooser, dir.c_str());
    });
    const FileFilter filters[] = {{"M3U8 (UTF-8)", {"m3u8"}}, {"M3U (UTF-8)", {"m3u"}}};
    const auto saved = dialogs->save_file(filters, "queue.m3u8");
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, (dir / "queue.m3u8").string());
    EXPECT_EQ(filter_names, (std::vector<std::string>{"M3U8 (UTF-8)", "M3U (UTF-8)"}));

    // The folder dialog opens at the start folder it was given.
    std::string opened_at;
    answer_next_dialog([](GtkFileChooser*) {}, [&](GtkFileChooser* chooser) {
        if (gchar* f = gtk_file_chooser_get_current_folder(chooser)) {
            opened_at = f;
            g_free(f);
        }
    });
    const auto folder = dialogs->choose_folder((dir / "曲").string());
    EXPECT_EQ(opened_at, (dir / "曲").string());
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, (dir / "曲").string());

    // GTK was kept from switching the process to the user's locale.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}

}  // namespace
}  // namespace qv::platform
