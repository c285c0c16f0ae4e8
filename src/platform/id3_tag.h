#pragma once
// A reader of the ID3v2 tag (versions 2.2, 2.3 and 2.4) at the start of a file: the frames a
// reader asks for, as stored, in order, with their four-character ids. Picture bytes are not read with the tag;
// a picture frame tells where its content lies, so the bytes can be read when they are shown.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_files.h"

namespace qv::platform {

// Where a picture frame's content lies in the file: `length` bytes from `offset`, to be
// read back with the unsynchronisation undone when `unsynchronised` is set.
struct Id3PictureRef {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool unsynchronised = false;

    bool operator==(const Id3PictureRef&) const = default;
};

struct Id3Frame {
    std::string id;                        // four characters; a v2.2 id as its v2.3 name
    std::optional<std::string> text;       // text frames (T…): the text as stored, in UTF-8
    std::optional<Id3PictureRef> picture;  // picture frames (APIC, v2.2 PIC)
};

struct Id3Tag {
    int major_version = 0;  // 2, 3 or 4
    std::vector<Id3Frame> frames;  // the wanted ones, in tag order
};

// What a reader asks of a tag: the first frame of each of these ids (a v2.2 id by its v2.3
// name), and the first frame that holds a picture. Nothing else is kept, and the walk ends once
// all of them are found, so a tag of a million frames costs what one of eight does.
struct Id3Wanted {
    std::span<const std::string_view> ids;
    bool picture = false;
};

// Reads the tag of a regular file (links followed, opened without blocking, so a FIFO or a
// device fails at once): the wanted frames in tag order. Fails when the file cannot be opened
// or holds no readable tag.
std::expected<Id3Tag, std::string> read_id3_tag(const std::string& path, const Id3Wanted& wanted);
// The same from a file already open.
std::expected<Id3Tag, std::string> read_id3_tag(const RegularFile& file, const Id3Wanted& wanted);
// The encoded image bytes of a picture frame found by `read_id3_tag`.
std::expected<std::vector<std::uint8_t>, std::string> read_id3_picture(const std::string& path,
                                                                       const Id3PictureRef& where);

// The same two over a whole file already in memory.
std::expected<Id3Tag, std::string> parse_id3_tag(std::span<const std::uint8_t> file, const Id3Wanted& wanted);
std::expected<std::vector<std::uint8_t>, std::string> id3_picture_bytes(std::span<const std::uint8_t> file,
                                                                        const Id3PictureRef& where);

}  // namespace qv::platform
