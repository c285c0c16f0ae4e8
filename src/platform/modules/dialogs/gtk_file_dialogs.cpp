#include <gtk/gtk.h>

#include "platform/file_dialogs.h"
#include "platform/modules.h"
#include "platform/shared_module.h"

namespace qv::platform {

namespace {

gboolean filter_by_extension(const GtkFileFilterInfo* info, gpointer data) {
    const auto* filter = static_cast<const FileFilter*>(data);
    const char* name = info->filename ? info->filename : info->display_name;
    return name && name_has_extension(name, filter->extensions);
}

GtkFileFilter* make_filter(const FileFilter& filter) {
    GtkFileFilter* f = gtk_file_filter_new();
    gtk_file_filter_set_name(f, filter.name.c_str());
    // Extensions match in any case, so "A.MP3" is offered; the filter lives as long as the dialog.
    gtk_file_filter_add_custom(f, static_cast<GtkFileFilterFlags>(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_DISPLAY_NAME),
                               filter_by_extension, const_cast<FileFilter*>(&filter), nullptr);
    return f;
}

std::string take_gchar(gchar* text) {
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

class GtkFileDialogs : public FileDialogs {
public:
    std::vector<std::string> open_files(const FileFilter& filter) override {
        std::vector<std::string> out;
        GtkWidget* dialog = new_dialog(GTK_FILE_CHOOSER_ACTION_OPEN, "開く", nullptr);
        if (!dialog) return out;
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), make_filter(filter));
        if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* n = names; n; n = n->next) out.push_back(take_gchar(static_cast<gchar*>(n->data)));
            g_slist_free(names);
            if (!out.empty()) remember_folder_of(out.front());
        }
        close(dialog);
        return out;
    }

    std::optional<std::string> choose_folder(const std::optional<std::string>& start_folder) override {
        const std::string* start = start_folder ? &*start_folder : nullptr;
        GtkWidget* dialog = new_dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "選択", start);
        if (!dialog) return std::nullopt;
        return run_for_one(dialog);
    }

    std::optional<std::string> save_file(std::span<const FileFilter> filters, const std::string& proposed_name) override {
        GtkWidget* dialog = new_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, "保存", nullptr);
        if (!dialog) return std::nullopt;
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
        for (const FileFilter& f : filters) gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), make_filter(f));
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), proposed_name.c_str());
        return run_for_one(dialog);
    }

private:
    // GTK starts on the first dialog, once for the process. It must not switch the process to
    // the user's locale: a decimal comma would change every number the interface prints.
    static bool ready() {
        static const bool ok = [] {
            gtk_disable_setlocale();
            return gtk_init_check(nullptr, nullptr) != FALSE;
        }();
        return ok;
    }

    // Every dialog opens in a real folder: `start` when given, else the folder of the last
    // dialog that was answered, else the home folder. Left to itself GTK opens on "Recent",
    // a list with no folder behind it, where a path typed after Ctrl+L goes nowhere.
    GtkWidget* new_dialog(GtkFileChooserAction action, const char* accept, const std::string* start) {
        if (!ready()) return nullptr;
        GtkWidget* dialog = gtk_file_chooser_dialog_new(nullptr, nullptr, action, "キャンセル", GTK_RESPONSE_CANCEL,
                                                        accept, GTK_RESPONSE_ACCEPT, nullptr);
        // Return in the typed path's field answers the dialog as the accept button does.
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        std::string folder = g_get_home_dir();
        const std::string* candidates[] = {start, &last_folder_};
        for (const std::string* candidate : candidates)
            if (candidate && !candidate->empty() && g_file_test(candidate->c_str(), G_FILE_TEST_IS_DIR)) {
                folder = *candidate;
                break;
            }
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
        return dialog;
    }

    std::optional<std::string> run_for_one(GtkWidget* dialog) {
        std::optional<std::string> out;
        if (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
            if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) out = take_gchar(name);
            if (out) remember_folder_of(*out);
        }
        close(dialog);
        return out;
    }

    // The folder that holds what was chosen (a chosen folder's parent, so that its neighbours
    // are offered next), whether it was browsed to or typed.
    void remember_folder_of(const std::string& chosen) { last_folder_ = take_gchar(g_path_get_dirname(chosen.c_str())); }

    // Destroys the dialog and lets GTK finish with it, so it is gone before the next frame.
    static void close(GtkWidget* dialog) {
        gtk_widget_destroy(dialog);
        while (gtk_events_pending()) gtk_main_iteration();
    }

    std::string last_folder_;
};

std::unique_ptr<FileDialogs> make_dialogs() { return std::make_unique<GtkFileDialogs>(); }

}  // namespace

QV_MODULE_ENTRY const void* qv_dialogs_module(std::uint32_t abi) {
    static const DialogsModule table{&make_dialogs};
    return abi == kModuleAbi ? &table : nullptr;
}

}  // namespace qv::platform
