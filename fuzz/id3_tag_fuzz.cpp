// libFuzzer target: the ID3v2 reader and the library's reading of its frames, over any bytes.
#include <cstdint>
#include <cstdlib>

#include "common/text_decoding.h"
#include "library/track_tags.h"
#include "platform/id3_tag.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    auto tag = qv::platform::parse_id3_tag(file, qv::kLibraryTagFrames);
    if (!tag) return 0;
    for (const auto& frame : tag->frames) {
        if (frame.text && !qv::is_valid_utf8(*frame.text)) std::abort();
        if (frame.picture) {
            const auto& at = *frame.picture;
            // A picture always lies inside the file it was found in.
            if (at.offset > size || at.length > size - at.offset) std::abort();
            auto bytes = qv::platform::id3_picture_bytes(file, at);
            if (bytes && !at.unsynchronised && bytes->size() != at.length) std::abort();
        }
    }
    qv::Track track;
    qv::apply_id3_tag(track, *tag, qv::platform::FileStamp{size, 0, 0, true});
    if (track.source_bpm && !(*track.source_bpm >= 30.0f && *track.source_bpm <= 300.0f)) std::abort();
    if (!qv::is_valid_utf8(track.title) || !qv::is_valid_utf8(track.artist)) std::abort();
    return 0;
}
