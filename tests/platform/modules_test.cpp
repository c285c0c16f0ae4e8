// The program's modules: each one the build makes loads and gives its table; a module that is
// missing or not ours is refused with the system's text; the dialogs and the password store
// reach their module only when first used, and say why when it cannot be loaded.
#include "platform/modules.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/shared_module.h"

namespace qv::platform {
namespace {

TEST(Modules, EachModuleOfTheBuildLoadsWithItsTable) {
    auto media = media_module();
    ASSERT_TRUE(media) << media.error();
    EXPECT_TRUE((*media)->open_audio && (*media)->decode_cover);
    auto dialogs = dialogs_module();
    ASSERT_TRUE(dialogs) << dialogs.error();
    EXPECT_TRUE((*dialogs)->make_dialogs);
    auto keyring = keyring_module();
    ASSERT_TRUE(keyring) << keyring.error();
    EXPECT_TRUE((*keyring)->make_store);
    // Loaded once: every later call gives the same table.
    EXPECT_EQ(*media_module(), *media);
}

TEST(Modules, AModuleThatIsMissingOrNotOursIsRefusedWithTheSystemsText) {
    struct Case {
        const char* name;
        const char* entry;
        const char* text_starts;
    };
    const Case cases[] = {
        {"qv_no_such_module", "qv_media_module", "libqv_no_such_module.so: cannot open shared object file"},
        {"qv_media", "qv_dialogs_module", "libqv_media.so: no qv_dialogs_module"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto table = open_module_table(c.name, c.entry);
        ASSERT_FALSE(table);
        EXPECT_TRUE(table.error().starts_with(c.text_starts)) << table.error();
    }
    EXPECT_EQ(media_module_failure("why"), "音声デコーダーを読み込めません（why）");
}

// Stands in for the GTK dialogs and the Secret Service behind a module.
class ChosenDialogs : public FileDialogs {
public:
    std::vector<std::string> open_files(const FileFilter&) override { return {"/m/a.mp3"}; }
    std::optional<std::string> choose_folder(const std::optional<std::string>&) override { return "/m"; }
    std::optional<std::string> save_file(std::span<const FileFilter>, const std::string& name) override {
        return "/m/" + name;
    }
};

int loads = 0;
std::unique_ptr<FileDialogs> make_chosen() { return std::make_unique<ChosenDialogs>(); }
std::unique_ptr<CredentialStore> make_memory() {
    auto store = std::make_unique<MemoryCredentialStore>();
    store->password = "secret";
    return store;
}
const DialogsModule kDialogs{&make_chosen};
const KeyringModule kKeyring{&make_memory};

TEST(Modules, DialogsAndStoreLoadTheirModuleOnFirstUse) {
    loads = 0;
    auto dialogs = make_module_file_dialogs([]() -> std::expected<const DialogsModule*, std::string> {
        ++loads;
        return &kDialogs;
    });
    EXPECT_EQ(loads, 0);  // made at start, loaded with the first dialog
    EXPECT_EQ(dialogs->open_files({"音声", {"mp3"}}), std::vector<std::string>{"/m/a.mp3"});
    EXPECT_EQ(dialogs->choose_folder(std::nullopt), "/m");
    const FileFilter filters[] = {{"M3U8 (UTF-8)", {"m3u8"}}};
    EXPECT_EQ(dialogs->save_file(filters, "queue.m3u8"), "/m/queue.m3u8");
    EXPECT_EQ(loads, 1);
    EXPECT_FALSE(dialogs->take_failure());

    auto store = make_module_credential_store([]() -> std::expected<const KeyringModule*, std::string> {
        ++loads;
        return &kKeyring;
    });
    EXPECT_EQ(loads, 1);
    auto password = store->load();
    ASSERT_TRUE(password);
    EXPECT_EQ(*password, "secret");
    EXPECT_TRUE(store->remove());
    EXPECT_EQ(loads, 2);
}

TEST(Modules, AModuleThatCannotBeLoadedIsSaidWhereItIsUsed) {
    const std::string why = "ファイル選択ダイアログを読み込めません（libqv_dialogs.so: cannot open shared object file）";
    auto dialogs = make_module_file_dialogs([&]() -> std::expected<const DialogsModule*, std::string> {
        return std::unexpected(why);
    });
    // Each dialog asked for counts as cancelled and leaves the reason, taken once.
    EXPECT_TRUE(dialogs->open_files({"音声", {"mp3"}}).empty());
    EXPECT_EQ(dialogs->take_failure(), why);
    EXPECT_FALSE(dialogs->take_failure());
    EXPECT_FALSE(dialogs->choose_folder(std::nullopt));
    EXPECT_EQ(dialogs->take_failure(), why);
    const FileFilter filters[] = {{"M3U8 (UTF-8)", {"m3u8"}}};
    EXPECT_FALSE(dialogs->save_file(filters, "queue.m3u8"));
    EXPECT_EQ(dialogs->take_failure(), why);

    // The store is then unreachable, as a missing keyring is.
    auto store = make_module_credential_store([]() -> std::expected<const KeyringModule*, std::string> {
        return std::unexpected(keyring_module_failure("libqv_keyring.so: cannot open shared object file"));
    });
    for (const auto& error : {store->load().error(), store->store("x").error(), store->remove().error()}) {
        EXPECT_EQ(error.kind, CredentialError::Kind::Unavailable);
        EXPECT_EQ(error.text, "資格情報ストアのモジュールを読み込めません: libqv_keyring.so: cannot open shared object file");
    }
}

// Dialogs whose module throws: on making them, or on showing one.
class ThrowingDialogs : public FileDialogs {
public:
    std::vector<std::string> open_files(const FileFilter&) override { throw std::runtime_error("GTK went away"); }
    std::optional<std::string> choose_folder(const std::optional<std::string>&) override { throw 7; }
    std::optional<std::string> save_file(std::span<const FileFilter>, const std::string&) override {
        throw std::bad_alloc();
    }
};
std::unique_ptr<FileDialogs> make_throwing() { return std::make_unique<ThrowingDialogs>(); }
int makes = 0;
std::unique_ptr<FileDialogs> make_fails() {
    ++makes;
    throw std::bad_alloc();
}
const DialogsModule kThrowingDialogs{&make_throwing};
const DialogsModule kUnmakeableDialogs{&make_fails};

TEST(Modules, ADialogModuleThatThrowsIsSaidAsOneThatCannotBeLoaded) {
    const FileFilter filters[] = {{"M3U8 (UTF-8)", {"m3u8"}}};
    auto unmakeable = make_module_file_dialogs([]() -> std::expected<const DialogsModule*, std::string> {
        return &kUnmakeableDialogs;
    });
    // Every dialog asked for counts as cancelled and leaves the reason; each tries the module again.
    makes = 0;
    EXPECT_TRUE(unmakeable->open_files({"音声", {"mp3"}}).empty());
    EXPECT_EQ(unmakeable->take_failure(), "ファイル選択ダイアログを読み込めません（std::bad_alloc）");
    EXPECT_FALSE(unmakeable->take_failure());
    EXPECT_FALSE(unmakeable->choose_folder(std::nullopt));
    EXPECT_EQ(unmakeable->take_failure(), "ファイル選択ダイアログを読み込めません（std::bad_alloc）");
    EXPECT_EQ(makes, 2);

    auto throwing = make_module_file_dialogs([]() -> std::expected<const DialogsModule*, std::string> {
        return &kThrowingDialogs;
    });
    EXPECT_TRUE(throwing->open_files({"音声", {"mp3"}}).empty());
    EXPECT_EQ(throwing->take_failure(), "ファイル選択ダイアログを読み込めません（GTK went away）");
    EXPECT_FALSE(throwing->choose_folder(std::nullopt));
    EXPECT_EQ(throwing->take_failure(), "ファイル選択ダイアログを読み込めません（unknown error）");
    EXPECT_FALSE(throwing->save_file(filters, "queue.m3u8"));
    EXPECT_EQ(throwing->take_failure(), "ファイル選択ダイアログを読み込めません（std::bad_alloc）");
}

}  // namespace
}  // namespace qv::platform
