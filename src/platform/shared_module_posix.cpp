#include "platform/shared_module.h"

#include <dlfcn.h>

namespace qv::platform {

std::expected<const void*, std::string> open_module_table(const std::string& name, const char* entry) {
    const std::string file = "lib" + name + ".so";
    // By bare name, the executable's run path decides where it comes from: $ORIGIN once
    // installed, the build's folder in the build tree. RTLD_NOW binds every symbol here, on
    // the loading thread, rather than at a first call on the audio thread.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        return std::unexpected(why ? std::string(why) : file + ": cannot be loaded");
    }
    auto* fn = reinterpret_cast<ModuleEntry>(::dlsym(handle, entry));
    if (!fn) return std::unexpected(file + ": no " + entry);
    const void* table = fn(kModuleAbi);
    if (!table) return std::unexpected(file + ": built for another version of the program");
    return table;
}

}  // namespace qv::platform
