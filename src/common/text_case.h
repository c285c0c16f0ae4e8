#pragma once
// Full Unicode lower-casing (locale-independent, with the special and contextual mappings), so
// that sorting by a text puts "Äpfel" beside "äpfel" and "ΣΊΣΥΦΟΣ" beside "σίσυφος".

#include <string>
#include <string_view>

namespace qv {

// `text` (UTF-8) lower-cased; malformed bytes are replaced by U+FFFD first.
std::string lowercase_text(std::string_view text);
// The same, appended to `out`.
void append_lowercase(std::string& out, std::string_view text);

}  // namespace qv
