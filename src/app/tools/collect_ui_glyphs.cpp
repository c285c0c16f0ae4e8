// Build-time tool: writes a C++ file holding every non-ASCII character found in the given
// sources, once each and sorted, so the font atlas can be built from exactly what the
// interface may show.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace {

void collect(const std::string& text, std::set<char32_t>& out) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        int len = 1;
        char32_t cp = b;
        if (b >= 0xF0) {
            len = 4;
            cp = b & 0x07;
        } else if (b >= 0xE0) {
            len = 3;
            cp = b & 0x0F;
        } else if (b >= 0xC0) {
            len = 2;
            cp = b & 0x1F;
        }
        if (len > 1 && i + len <= text.size()) {
            for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
            out.insert(cp);
        }
        i += len;
    }
}

void put_utf8(std::string& s, char32_t cp) {
    if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: qv_collect_ui_glyphs OUT.cpp SOURCE...\n", stderr);
        return 2;
    }
    std::set<char32_t> glyphs;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        collect(std::string(std::istreambuf_iterator<char>(in), {}), glyphs);
    }
    std::string text;
    for (char32_t cp : glyphs) put_utf8(text, cp);
    std::string hex;
    char buf[8];
    for (unsigned char c : text) {
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        hex += buf;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << "// Generated at build time from the sources; do not edit.\n"
        << "namespace qv {\nconst char* ui_glyph_text() { return \"" << hex << "\"; }\n}  // namespace qv\n";
    return out ? 0 : 1;
}
