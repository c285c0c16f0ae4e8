/*
 * Builds the playlist text in memory and writes it in a separate call, so a caller learns of an
 * entry that cannot be stored before touching a file.
 */
#include "library/queue_export.h"

#include "common/path_identity.h"
#include "common/text_decoding.h"
#include "platform/safe_replace.h"

namespace qv {

std::expected<std::string, std::string> queue_export_text(std::span<const std::string> queue) {
    std::string text = "#EXTM3U\r\n";
    for (const std::string& entry : queue) {
        const std::string path = make_absolute(entry);
        if (!is_valid_utf8(path)) return std::unexpected("ファイル名をUTF-8に変換できません");
        // A CR or LF inside a name would split one entry into two lines.
        if (path.find_first_of("\r\n") != std::string::npos) return std::unexpected("改行を含むファイル名は保存できません");
        text += path;
        text += "\r\n";
    }
    return text;
}

std::expected<void, std::string> write_queue_export(const std::string& path, const std::string& text) {
    return platform::replace_file_contents(path, text);
}

}  // namespace qv
