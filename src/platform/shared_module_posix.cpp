#include "platform/shared_module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <vector>

namespace qv::platform {
namespace {

// The folders the executable's own run path names ($ORIGIN once installed, the build's folder
// in the build tree), $ORIGIN expanded. Asked of the executable itself because a dlopen by
// bare name searches the run path of its caller, which is not the executable when a tool
// (a sanitizer, a preloaded library) stands in for dlopen.
std::vector<std::string> executable_search_folders() {
    std::vector<std::string> out;
    void* self = ::dlopen(nullptr, RTLD_NOW);
    if (!self) return out;
    Dl_serinfo size{};
    if (::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) != 0 || size.dls_size < sizeof(Dl_serinfo)) return out;
    std::vector<unsigned char> buffer(size.dls_size);
    auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
    *info = size;
    if (::dlinfo(self, RTLD_DI_SERINFOSIZE, info) != 0 || ::dlinfo(self, RTLD_DI_SERINFO, info) != 0) return out;
    for (unsigned i = 0; i < info->dls_cnt; ++i)
        if (info->dls_serpath[i].dls_name) out.emplace_back(info->dls_serpath[i].dls_name);
    return out;
}

bool is_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::expected<const void*, std::string> open_module_table(const std::string& name, const char* entry) {
    const std::string file = "lib" + name + ".so";
    std::string path = file;
    for (const std::string& folder : executable_search_folders()) {
        const std::string candidate = folder + "/" + file;
        if (is_file(candidate)) {
            path = candidate;
            break;
        }
    }
    // RTLD_NOW binds every symbol here, on the loading thread, rather than at a first call on
    // the audio thread.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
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
