/*
 * Compares the text after a name's last dot with each listed extension, byte by byte through
 * `tolower`.
 */
#include "platform/file_dialogs.h"

#include <cctype>

namespace qv::platform {

bool name_has_extension(std::string_view name, std::span<const std::string> extensions) {
    // Only the last dot counts: "a.tar.gz" gives "gz", and "name." gives an empty extension that
    // only an empty entry matches.
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    const std::string_view ext = name.substr(dot + 1);
    for (const std::string& want : extensions) {
        if (want.size() != ext.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < ext.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(ext[i])) == std::tolower(static_cast<unsigned char>(want[i]));
        if (same) return true;
    }
    return false;
}

}  // namespace qv::platform
