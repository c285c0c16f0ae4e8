#include "platform/modules.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/shared_module.h"

namespace qv::platform {
namespace {

// One module's load, done once. Never destroyed: a thread still loading when the process ends
// must not meet a torn-down slot.
template <class Table>
struct Slot {
    std::once_flag once;
    std::expected<const Table*, std::string> table = std::unexpected(std::string());
};

template <class T>
union Immortal {
    T value;
    Immortal() : value() {}
    ~Immortal() {}
};

// Anything thrown while loading (memory running out, a module's entry that throws) counts as
// a load that failed, with the exception's text as the reason: the slot is settled either way,
// and every caller gets the module's failure as for a module that cannot be opened.
template <class Table>
std::expected<const Table*, std::string> load_once(Slot<Table>& slot, const char* name, const char* entry,
                                                   std::string (*failure)(const std::string&)) {
    std::call_once(slot.once, [&] {
        try {
            auto table = open_module_table(name, entry);
            if (table)
                slot.table = static_cast<const Table*>(*table);
            else
                slot.table = std::unexpected(failure(table.error()));
        } catch (const std::exception& e) {
            slot.table = std::unexpected(failure(e.what()));
        } catch (...) {
            slot.table = std::unexpected(failure("unknown error"));
        }
    });
    return slot.table;
}

std::atomic<bool> settled{false};

}  // namespace

std::string media_module_failure(const std::string& why) { return "音声デコーダーを読み込めません（" + why + "）"; }
std::string dialogs_module_failure(const std::string& why) {
    return "ファイル選択ダイアログを読み込めません（" + why + "）";
}
std::string keyring_module_failure(const std::string& why) {
    // Shown inside the password notices' own brackets.
    return "資格情報ストアのモジュールを読み込めません: " + why;
}

std::expected<const MediaModule*, std::string> media_module() {
    static Immortal<Slot<MediaModule>> slot;
    return load_once(slot.value, "qv_media", "qv_media_module", media_module_failure);
}

std::expected<const DialogsModule*, std::string> dialogs_module() {
    static Immortal<Slot<DialogsModule>> slot;
    return load_once(slot.value, "qv_dialogs", "qv_dialogs_module", dialogs_module_failure);
}

std::expected<const KeyringModule*, std::string> keyring_module() {
    static Immortal<Slot<KeyringModule>> slot;
    return load_once(slot.value, "qv_keyring", "qv_keyring_module", keyring_module_failure);
}

void preload_modules() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The decoders first: START, an import's analysis and the deck covers need them.
        try {
            std::thread([] {
                // A load that throws is the module's failure (see load_once); this catch only
                // keeps whatever is left (no memory even for the failure's text) inside the
                // thread. A slot left unsettled is tried again by its first user.
                try {
                    (void)media_module();
                    (void)dialogs_module();
                    (void)keyring_module();
                } catch (...) {
                }
                settled.store(true, std::memory_order_release);
            }).detach();
        } catch (...) {
            // No thread to spare: each module loads on first use instead.
        }
    });
}

bool modules_settled() { return settled.load(std::memory_order_acquire); }

// ---------------------------------------------------------------------------------------
// What the rest of the program calls; each goes through its module.

std::expected<std::unique_ptr<AudioDecoder>, std::string> AudioDecoder::open(const std::filesystem::path& path,
                                                                              DecodeLayout layout) {
    auto media = media_module();
    if (!media) return std::unexpected(media.error());
    return (*media)->open_audio(path, layout);
}

std::expected<DecodedImage, std::string> decode_cover(std::span<const std::uint8_t> bytes, int max_side,
                                                      int largest_side, CpuBudget& budget) {
    auto media = media_module();
    if (!media) return std::unexpected(media.error());
    return (*media)->decode_cover(bytes, max_side, largest_side, budget);
}

namespace {

// The dialogs, GTK loaded with the first one shown.
class ModuleFileDialogs : public FileDialogs {
public:
    explicit ModuleFileDialogs(std::function<std::expected<const DialogsModule*, std::string>()> load)
        : load_(std::move(load)) {}

    std::vector<std::string> open_files(const FileFilter& filter) override {
        return ask([&](FileDialogs& d) { return d.open_files(filter); }, std::vector<std::string>{});
    }
    std::optional<std::string> choose_folder(const std::optional<std::string>& start_folder) override {
        return ask([&](FileDialogs& d) { return d.choose_folder(start_folder); }, std::optional<std::string>{});
    }
    std::optional<std::string> save_file(std::span<const FileFilter> filters,
                                         const std::string& proposed_name) override {
        return ask([&](FileDialogs& d) { return d.save_file(filters, proposed_name); }, std::optional<std::string>{});
    }
    std::optional<std::string> take_failure() override { return std::exchange(failure_, std::nullopt); }

private:
    // A module that throws, making its dialogs or showing one (out of memory, say), counts as
    // one that cannot be loaded: the dialog is cancelled and says why, the program goes on.
    template <class Ask, class Answer>
    Answer ask(Ask dialog, Answer cancelled) {
        try {
            if (FileDialogs* d = dialogs()) return dialog(*d);
        } catch (const std::exception& e) {
            fail(e.what());
        } catch (...) {
            fail("unknown error");
        }
        return cancelled;
    }
    void fail(const char* why) noexcept {
        try {
            failure_ = dialogs_module_failure(why);
        } catch (...) {
            // No memory even for the reason: the dialog is cancelled without one.
        }
    }

    FileDialogs* dialogs() {
        if (!real_) {
            auto module = load_();
            if (!module) {
                failure_ = module.error();
                return nullptr;
            }
            real_ = (*module)->make_dialogs();
        }
        return real_.get();
    }
    std::function<std::expected<const DialogsModule*, std::string>()> load_;
    std::unique_ptr<FileDialogs> real_;
    std::optional<std::string> failure_;
};

// The Secret Service store, libsecret loaded with the first call (on the credential worker's
// thread). A module that cannot be loaded makes the store unreachable, which the operator is
// told as for a missing keyring.
class ModuleCredentialStore : public CredentialStore {
public:
    explicit ModuleCredentialStore(std::function<std::expected<const KeyringModule*, std::string>()> load)
        : load_(std::move(load)) {}

    std::expected<std::optional<std::string>, CredentialError> load() override {
        auto s = real();
        if (!s) return std::unexpected(s.error());
        return (*s)->load();
    }
    std::expected<void, CredentialError> store(std::string_view password) override {
        auto s = real();
        if (!s) return std::unexpected(s.error());
        return (*s)->store(password);
    }
    std::expected<void, CredentialError> remove() override {
        auto s = real();
        if (!s) return std::unexpected(s.error());
        return (*s)->remove();
    }

private:
    std::expected<CredentialStore*, CredentialError> real() {
        if (!real_) {
            auto module = load_();
            if (!module) return std::unexpected(CredentialError{CredentialError::Kind::Unavailable, module.error()});
            real_ = (*module)->make_store();
        }
        return real_.get();
    }
    std::function<std::expected<const KeyringModule*, std::string>()> load_;
    std::unique_ptr<CredentialStore> real_;
};

}  // namespace

std::unique_ptr<FileDialogs> make_module_file_dialogs(
    std::function<std::expected<const DialogsModule*, std::string>()> load) {
    return std::make_unique<ModuleFileDialogs>(std::move(load));
}

std::unique_ptr<CredentialStore> make_module_credential_store(
    std::function<std::expected<const KeyringModule*, std::string>()> load) {
    return std::make_unique<ModuleCredentialStore>(std::move(load));
}

std::unique_ptr<FileDialogs> make_gtk_file_dialogs() { return make_module_file_dialogs(&dialogs_module); }

std::unique_ptr<CredentialStore> make_secret_service_store() { return make_module_credential_store(&keyring_module); }

}  // namespace qv::platform
