#pragma once
// The three modules of the program and what each one offers. Each is loaded once, by the first
// thread that needs it (or by `preload_modules`); the others wait for that load.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/audio_decoder.h"
#include "platform/credential_store.h"
#include "platform/file_dialogs.h"
#include "platform/image_decoder.h"

namespace qv::platform {

// FFmpeg, libjpeg-turbo and libpng: the audio decoder and the cover picture decoders.
struct MediaModule {
    std::expected<std::unique_ptr<AudioDecoder>, std::string> (*open_audio)(const std::filesystem::path& path,
                                                                          DecodeLayout layout);
    std::expected<DecodedImage, std::string> (*decode_cover)(std::span<const std::uint8_t> bytes, int max_side,
                                                             int largest_side, CpuBudget& budget);
};

// GTK 3: the file and folder dialogs.
struct DialogsModule {
    std::unique_ptr<FileDialogs> (*make_dialogs)();
};

// libsecret: the Secret Service password store.
struct KeyringModule {
    std::unique_ptr<CredentialStore> (*make_store)();
};

// The module's table, or the text the operator sees where the feature is used.
std::expected<const MediaModule*, std::string> media_module();
std::expected<const DialogsModule*, std::string> dialogs_module();
std::expected<const KeyringModule*, std::string> keyring_module();

// Loads every module not loaded yet on a thread of its own, so that the first import, START or
// dialog does not wait for it. Called once the first frame is on the screen; later calls do
// nothing. Reports nothing: a module that fails is reported where it is used.
void preload_modules();
// Whether the modules that `preload_modules` loads have all been tried (for measuring).
bool modules_settled();

// The dialogs and the password store that `make_gtk_file_dialogs` and
// `make_secret_service_store` give, over the module that `load` brings on first use.
std::unique_ptr<FileDialogs> make_module_file_dialogs(
    std::function<std::expected<const DialogsModule*, std::string>()> load);
std::unique_ptr<CredentialStore> make_module_credential_store(
    std::function<std::expected<const KeyringModule*, std::string>()> load);

// The operator's texts for a module that cannot be loaded; `why` is the system's text.
std::string media_module_failure(const std::string& why);
std::string dialogs_module_failure(const std::string& why);
std::string keyring_module_failure(const std::string& why);

}  // namespace qv::platform
