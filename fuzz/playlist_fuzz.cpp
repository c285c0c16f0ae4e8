// libFuzzer target: playlist decoding and entry lines. The first byte chooses .m3u8 (odd) or
// .m3u (even); the rest is the file.
#include <cstdint>
#include <cstdlib>

#include "common/text_decoding.h"
#include "library/playlist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool m3u8 = data[0] & 1;
    auto text = qv::decode_playlist_text({data + 1, size - 1}, m3u8);
    if (!text) return 0;
    if (!qv::is_valid_utf8(*text) || text->starts_with("\xEF\xBB\xBF")) std::abort();
    std::size_t pos = 0;
    while (auto line = qv::next_playlist_entry(*text, pos)) {
        if (line->empty() || line->front() == '#' || line->find('\n') != std::string_view::npos) std::abort();
        if (qv::trim_unicode_white_space(*line).size() != line->size()) std::abort();
        if (!qv::playlist_entry_path("/base", *line).starts_with('/')) std::abort();
    }
    if (pos != text->size()) std::abort();
    return 0;
}
