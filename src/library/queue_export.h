#pragma once
// The QUEUE as an M3U8 playlist: "#EXTM3U" and one absolute path per line, each line ending
// in CR LF, UTF-8 without a byte-order mark.

#include <expected>
#include <span>
#include <string>

namespace qv {

// The whole file's text; fails at the first entry that cannot be written as a line of UTF-8.
std::expected<std::string, std::string> queue_export_text(std::span<const std::string> queue);

// Writes `text` to a temporary file of its own name, flushes it and renames it over `path`, so a
// failure leaves a previous file at `path` as it was. A link at `path` stays and the file it
// points to gets the new text, with its permissions kept. The error is the system's text.
std::expected<void, std::string> write_queue_export(const std::string& path, const std::string& text);

}  // namespace qv
