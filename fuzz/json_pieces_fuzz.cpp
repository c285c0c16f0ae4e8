// libFuzzer target: the JSON reader reading a text piece by piece gives exactly what it gives for
// the whole text, values and error alike. The first byte chooses the size of the pieces.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/json.h"

namespace {

// Hands out the text in short runs, so that tokens, escapes and numbers get cut at a read
// boundary. A read returns 0 only when the text is used up, provided that the piece size and n are
// at least 1.
class Pieces final : public qv::JsonSource {
public:
    Pieces(std::string_view text, std::size_t piece) : text_(text), piece_(piece) {}
    std::expected<std::size_t, std::string> read(char* into, std::size_t n) override {
        // With 10 bytes left, pieces of 4 and a large n, the reads return 4, 4, 2 and then 0.
        const std::size_t k = std::min({n, piece_, text_.size() - at_});
        std::memcpy(into, text_.data() + at_, k);
        at_ += k;
        return k;
    }

private:
    std::string_view text_;
    std::size_t piece_;
    std::size_t at_ = 0;
};

void dump(qv::JsonReader& r, std::string& out, int depth) {
    switch (r.peek()) {
        case qv::JsonReader::Kind::Null: r.take_null(); out += 'n'; break;
        case qv::JsonReader::Kind::Bool: out += r.read_bool("b") ? 't' : 'f'; break;
        case qv::JsonReader::Kind::Number: out += std::to_string(r.read_f64("d")); break;
        case qv::JsonReader::Kind::String: out += '"' + r.read_string("s"); break;
        case qv::JsonReader::Kind::Array:
            r.begin_array("a");
            out += '[';
            while (r.next_element()) dump(r, out, depth + 1);
            out += ']';
            break;
        case qv::JsonReader::Kind::Object: {
            r.begin_object("o");
            out += '{';
            std::string key;
            while (r.next_key(key)) {
                // The key "k" raises an error from the calling side at a key, so the two readers
                // are compared on that path too.
                if (key.size() == 1 && key[0] == 'k') r.fail_at_key("k");
                out += key + ':';
                dump(r, out, depth + 1);
            }
            out += '}';
            break;
        }
        case qv::JsonReader::Kind::Invalid: r.fail_type("v"); break;
    }
}

// finish() runs before error() is read, so a complaint about the end of the text enters the
// comparison. Values dumped before a failure stay in the result and must match as well.
std::string read_all(qv::JsonReader& r) {
    std::string out;
    dump(r, out, 0);
    r.finish();
    return out + '|' + r.error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Gives 1 to 16 and never 0: a first byte of 35 gives 1 + 3 = 4.
    const std::size_t piece = 1 + data[0] % 16;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    qv::JsonReader whole(text);
    Pieces source(text, piece);
    qv::JsonReader pieces(source);
    if (read_all(whole) != read_all(pieces)) std::abort();
    return 0;
}
