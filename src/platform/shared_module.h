#pragma once
// The program's own shared modules. The decoders, the file dialogs and the password store live
// in modules loaded on first use, so that the large libraries behind them (FFmpeg, GTK,
// libsecret) are not loaded before the first frame. Only the loader knows how the system opens
// a module; everything else sees a table of functions.

#include <cstdint>
#include <expected>
#include <string>

#if defined(_WIN32)
#define QV_MODULE_ENTRY extern "C" __declspec(dllexport)
#else
#define QV_MODULE_ENTRY extern "C" __attribute__((visibility("default")))
#endif

namespace qv::platform {

// Changes whenever a module's table changes shape: a module from another build is refused
// instead of being called with the wrong layout.
inline constexpr std::uint32_t kModuleAbi = 2;

// A module's entry: its table for the host's `kModuleAbi`, or null for any other value.
using ModuleEntry = const void* (*)(std::uint32_t abi);

// Opens the module `name` ("qv_media" is libqv_media.so here) from where the program's modules
// live (beside the executable; in the build tree, where the build put them), resolves all its
// symbols at once, and returns the table its `entry` gives. A module is never unloaded.
// Error: the system's own text (the file not found, a library it needs missing, a build that
// does not match).
std::expected<const void*, std::string> open_module_table(const std::string& name, const char* entry);

}  // namespace qv::platform
