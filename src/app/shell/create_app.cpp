#include "app/state/app_state.h"
#include "app/ui/fonts.h"
#include "audio/engine.h"
#include "audio/mic.h"
#include "platform/app_files.h"

namespace qv {

AppPlatform real_app_platform(const CreationContext& ctx) {
    AppPlatform p;
    p.spawn_engine = [] { return spawn_audio_engine(); };
    p.upload_texture = ctx.upload_texture;
    p.delete_texture = ctx.delete_texture;
    p.max_texture_size = ctx.max_texture_size;
    p.now = [] { return std::chrono::steady_clock::now(); };
    p.files_dir = platform::executable_dir();
    p.credentials = platform::open_system_credential_store();
    use_installed_fonts(p);
    p.list_input_devices = [] { return list_input_device_names(); };
    p.file_dialogs = platform::make_gtk_file_dialogs();
    return p;
}

std::unique_ptr<ShellApp> create_app(const CreationContext& ctx, TestHookSettings hooks) {
    return AppState::create(real_app_platform(ctx), std::move(hooks));
}

}  // namespace qv
