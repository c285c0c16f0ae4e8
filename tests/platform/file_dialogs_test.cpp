// The GTK dialogs: extension filters in any case; without a display every dialog counts as
// cancelled; under a display each dialog is answered by a timer standing in for the operator.
#include "platform/file_dialogs.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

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

// The file chooser dialog on the screen, or none.
GtkWidget* shown_dialog() {
    GtkWidget* dialog = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) dialog = GTK_WIDGET(w->data);
    g_list_free(windows);
    return dialog;
}

std::string current_folder(GtkFileChooser* chooser) {
    gchar* f = gtk_file_chooser_get_current_folder(chooser);
    std::string out = f ? f : "";
    g_free(f);
    return out;
}

// Stands in for the operator: runs `act` on the file chooser once it is on the screen, then
// accepts it once `ready` holds (a folder set by `act` loads in the background first), at the
// latest after 30 s. `look` runs right before the answer.
void answer_next_dialog(std::function<void(GtkFileChooser*)> act, std::function<bool(GtkFileChooser*)> ready = {},
                        std::function<void(GtkFileChooser*)> look = {}) {
    struct Answer {
        std::function<void(GtkFileChooser*)> act;
        std::function<bool(GtkFileChooser*)> ready;
        std::function<void(GtkFileChooser*)> look;
        bool acted = false;
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    };
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* answer = static_cast<Answer*>(data);
            GtkWidget* dialog = shown_dialog();
            if (!dialog) return G_SOURCE_CONTINUE;
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            if (!answer->acted) {
                answer->act(chooser);
                answer->acted = true;
            }
            if (answer->ready && !answer->ready(chooser) && std::chrono::steady_clock::now() < answer->deadline)
                return G_SOURCE_CONTINUE;
            if (answer->look) answer->look(chooser);
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
            delete answer;
            return G_SOURCE_REMOVE;
        },
        new Answer{std::move(act), std::move(ready), std::move(look)});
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
    answer_next_dialog(
        [&](GtkFileChooser* chooser) {
            GSList* filters = gtk_file_chooser_list_filters(chooser);
            for (GSList* f = filters; f; f = f->next)
                filter_names.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
            g_slist_free(filters);
            gtk_file_chooser_set_current_folder(chooser, dir.c_str());
        },
        [&](GtkFileChooser* chooser) { return current_folder(chooser) == dir.string(); });
    const FileFilter filters[] = {{"M3U8 (UTF-8)", {"m3u8"}}, {"M3U (UTF-8)", {"m3u"}}};
    const auto saved = dialogs->save_file(filters, "queue.m3u8");
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, (dir / "queue.m3u8").string());
    EXPECT_EQ(filter_names, (std::vector<std::string>{"M3U8 (UTF-8)", "M3U (UTF-8)"}));

    // The folder dialog opens at the start folder it was given.
    std::string opened_at;
    answer_next_dialog([](GtkFileChooser*) {}, [](GtkFileChooser* chooser) { return !current_folder(chooser).empty(); },
                       [&](GtkFileChooser* chooser) { opened_at = current_folder(chooser); });
    const auto folder = dialogs->choose_folder((dir / "曲").string());
    EXPECT_EQ(opened_at, (dir / "曲").string());
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, (dir / "曲").string());

    // GTK was kept from switching the process to the user's locale.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
}

// The keyboard's focus arriving at the dialog's window, as a window manager would hand it over
// (Xvfb runs none): the field typed into then behaves as on a desktop, its completion selected.
void give_focus(GtkWidget* dialog) {
    GdkWindow* window = gtk_widget_get_window(dialog);
    GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
    event->focus_change.window = GDK_WINDOW(g_object_ref(window));
    event->focus_change.in = TRUE;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(window))));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

// A key pressed and released on the dialog's window, delivered as the display's events are.
void send_key(GtkWidget* dialog, guint keyval, GdkModifierType state = GdkModifierType(0)) {
    GdkWindow* window = gtk_widget_get_window(dialog);
    GdkDisplay* display = gdk_window_get_display(window);
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(window));
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = state;
        event->key.keyval = keyval;
        event->key.string = g_strdup("");
        event->key.hardware_keycode = n > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
        event->key.group = n > 0 ? static_cast<guint8>(keys[0].group) : 0;
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_free(keys);
}

// The operator's way past the browser, with keys sent to the dialog's window: Ctrl+L, the path
// put into the field that opens, Return. `opened_at` receives the folder the dialog showed when it appeared, `field`
// the text of the field typed into. A dialog that ignores the typed path is cancelled after 30 s.
void type_path_into_next_dialog(std::string path, std::string& opened_at, std::string& field) {
    struct Operator {
        std::string path;
        std::string& opened_at;
        std::string& field;
        int stage = 0;  // 3: Return pressed, 4: given up
        std::chrono::steady_clock::time_point last_return{};
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    };
    g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* op = static_cast<Operator*>(data);
            GtkWidget* dialog = shown_dialog();
            if (!dialog) {
                if (op->stage < 3) return G_SOURCE_CONTINUE;
                delete op;  // answered
                return G_SOURCE_REMOVE;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now > op->deadline) {
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
                op->stage = 4;
                return G_SOURCE_CONTINUE;
            }
            GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
            const bool typing_field = focus && GTK_IS_ENTRY(focus) && gtk_widget_get_realized(focus);
            if (typing_field) op->field = gtk_entry_get_text(GTK_ENTRY(focus));
            // The folder shown, once the dialog has taken it up (a dialog on "Recent" has none).
            if (op->stage == 0 && !(op->opened_at = current_folder(GTK_FILE_CHOOSER(dialog))).empty()) {
                give_focus(dialog);
                send_key(dialog, GDK_KEY_l, GDK_CONTROL_MASK);
                op->stage = 1;
            } else if (op->stage == 1 && typing_field) {
                // The whole path at once, as pasted: keys one by one would race the field's
                // completion, which GTK fills in the background.
                gtk_entry_set_text(GTK_ENTRY(focus), op->path.c_str());
                op->stage = 2;
            } else if (op->stage == 2 && typing_field &&
                       // The field may complete a folder's name with its slash.
                       std::string(gtk_entry_get_text(GTK_ENTRY(focus))).starts_with(op->path)) {
                // The display may have taken the focus away meanwhile (no window manager keeps it).
                give_focus(dialog);
                send_key(dialog, GDK_KEY_Return);
                op->stage = 3;
                op->last_return = now;
            } else if (op->stage == 3 && now - op->last_return > std::chrono::seconds(1)) {
                // A busy GTK may still be looking the typed file up and let the first Return
                // pass, as an operator finds; they press it again.
                give_focus(dialog);
                send_key(dialog, GDK_KEY_Return);
                op->last_return = now;
            }
            return G_SOURCE_CONTINUE;
        },
        new Operator{std::move(path), opened_at, field});
}

// Critical messages of GTK while a test runs.
struct GtkCriticals {
    GtkCriticals() { id = g_log_set_handler("Gtk", G_LOG_LEVEL_CRITICAL, &GtkCriticals::note, this); }
    ~GtkCriticals() { g_log_remove_handler("Gtk", id); }
    static void note(const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
        static_cast<GtkCriticals*>(self)->messages.emplace_back(message);
    }
    guint id = 0;
    std::vector<std::string> messages;
};

// Each dialog opens in a real folder, the home folder at first and then the folder of what was
// chosen last, so a path typed after Ctrl+L is taken with Return.
TEST(FileDialogs, DialogsOpenInARealFolderWhereATypedPathIsTaken) {
    if (!has_display()) GTEST_SKIP() << "no display (runs under xvfb-run)";
    // Typed by keys one by one: lower-case letters, digits and slashes only.
    const std::filesystem::path dir = "/tmp/qvdialogs" + std::to_string(getpid());
    std::filesystem::create_directories(dir / "music");
    std::ofstream(dir / "music" / "a.mp3") << "";
    GtkCriticals criticals;
    auto dialogs = make_gtk_file_dialogs();

    std::string opened_at, field;
    type_path_into_next_dialog((dir / "music").string(), opened_at, field);
    EXPECT_EQ(dialogs->choose_folder(std::nullopt), (dir / "music").string()) << "typed: " << field;
    EXPECT_EQ(opened_at, g_get_home_dir());

    type_path_into_next_dialog((dir / "music" / "a.mp3").string(), opened_at, field);
    EXPECT_EQ(dialogs->open_files({"音声", {"mp3"}}), (std::vector<std::string>{(dir / "music" / "a.mp3").string()}))
        << "typed: " << field;
    EXPECT_EQ(opened_at, dir.string()) << "the folder that holds the chosen folder";

    // A start folder that is gone: the last folder instead.
    answer_next_dialog([](GtkFileChooser*) {}, [](GtkFileChooser* chooser) { return !current_folder(chooser).empty(); },
                       [&](GtkFileChooser* chooser) { opened_at = current_folder(chooser); });
    EXPECT_EQ(dialogs->choose_folder((dir / "gone").string()), (dir / "music").string());
    EXPECT_EQ(opened_at, (dir / "music").string()) << "the folder of the chosen file";

    for (const std::string& m : criticals.messages) ADD_FAILURE() << "Gtk-CRITICAL: " << m;
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qv::platform
