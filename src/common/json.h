#pragma once
// Strict JSON for the system's own files.
//
// `JsonReader` is a pull reader that the file formats drive directly into their typed
// records. It accepts exactly one RFC 8259 value: no byte-order mark, nothing but white
// space after the value, strings must be valid UTF-8 (escapes included), nesting is
// limited. The first error sticks: afterwards every read returns an empty value and every
// loop ends, so decoding code needs no checks until it asks `error()` at the end.
// Error texts give the line and column of the offending value.
//
// `JsonWriter` pretty-prints with a two-space indent, one member or element per line,
// "key": value, empty containers as [] / {}, non-ASCII text as UTF-8 and 32-bit floats in
// the shortest form that reads back to the same value.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/text_decoding.h"

namespace qv {

// Unsigned 128-bit integers (file times in nanoseconds are kept at that width).
__extension__ typedef unsigned __int128 Uint128;

// Decimal text of a 128-bit value.
std::string uint128_to_string(Uint128 value);

// Where a `JsonReader` reads a text too large to hold whole: the next bytes, in order.
class JsonSource {
public:
    virtual ~JsonSource() = default;
    // Up to `n` more bytes of the text into `into`; 0 at its end. The error is the reason the
    // rest cannot be read, which becomes the reader's error.
    virtual std::expected<std::size_t, std::string> read(char* into, std::size_t n) = 0;
};

class JsonReader {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object, Invalid };

    static constexpr int kMaxDepth = 128;

    explicit JsonReader(std::string_view text) : text_(text) {}
    // Reads the text from `source` piece by piece, holding only a window of it (as large as the
    // longest single value needs); the source must outlive the reader. Errors give the same
    // lines and columns as for the whole text.
    explicit JsonReader(JsonSource& source);

    // Kind of the next value, skipping white space; Invalid at the end or on a stray byte.
    Kind peek();

    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }
    // Records `message` at the start of the next value (the first error wins).
    void fail(std::string_view message);
    // Records `message` at the start of the key last read by next_key.
    void fail_at_key(std::string_view message) { fail_at(key_offset_, message); }
    // "invalid type: <what comes next>, expected <expected>".
    void fail_type(std::string_view expected);

    // Consumes a null and returns true when the next value is null.
    bool take_null();
    bool read_bool(std::string_view expected);
    std::string read_string(std::string_view expected);
    // The same into `out`, whose memory is reused; false (and `out` empty) on a fault.
    bool read_string_into(std::string& out, std::string_view expected);
    // Integers: the JSON number must have no fraction or exponent and lie in [min, max].
    std::int64_t read_int(std::int64_t min, std::int64_t max, std::string_view expected);
    std::uint64_t read_uint(std::uint64_t max, std::string_view expected);
    std::optional<Uint128> read_uint128(std::string_view expected);
    // Any JSON number, rounded to the nearest float; beyond the float range gives ±infinity.
    // A number beyond even the double range (1e400) is an error, unless `beyond_double_is_infinite`
    // makes it ±infinity too (for fields that take any JSON number).
    float read_f32(std::string_view expected, bool beyond_double_is_infinite = false);
    // Any JSON number, rounded to the nearest double; beyond the double range gives ±infinity.
    double read_f64(std::string_view expected);

    template <class Int>
    Int read_integer(std::string_view expected) {
        if constexpr (std::numeric_limits<Int>::is_signed) {
            return static_cast<Int>(read_int(std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(), expected));
        } else {
            return static_cast<Int>(read_uint(std::numeric_limits<Int>::max(), expected));
        }
    }

    // Containers: begin_* consumes the opening bracket (or fails with `expected`);
    // next_key / next_element return false at the closing bracket or after an error.
    bool begin_object(std::string_view expected);
    bool next_key(std::string& key);
    bool begin_array(std::string_view expected);
    bool next_element();

    void skip_value();
    // Fails unless only white space remains.
    bool finish();

    // Context added to error texts (the record being read), e.g. "struct Track".
    void set_context(std::string_view context) { context_ = context; }
    std::string_view context() const { return context_; }

private:
    struct NumberText {
        std::string_view text;
        bool integer = true;
        bool negative = false;
    };

    static constexpr std::size_t kWindow = std::size_t{64} << 10;

    // Reading from a source: reads more into the window, first letting its bytes before `keep`
    // go when it is full (not those of a key whose repetition may still be reported). Says how
    // far the kept bytes moved towards the window's start (indices into the window must follow,
    // whether or not more came) and whether more came (not at the end of the text, after a
    // read error, or without a source).
    struct Refill {
        std::size_t moved = 0;
        bool more = false;
    };
    Refill refill(std::size_t keep);
    // At least `n` bytes from pos_ on in the window, unless the text ends first.
    bool ensure(std::size_t n);
    // Offsets from the start of the whole text, which survive a refill.
    std::size_t position() const { return consumed_ + pos_; }
    std::size_t index_of(std::size_t position) const { return position - consumed_; }

    // Most calls find no white space: those return at once.
    void skip_ws() {
        if (pos_ < text_.size() && static_cast<unsigned char>(text_[pos_]) > ' ') return;
        skip_ws_from_here();
    }
    void skip_ws_from_here();
    bool consume_literal(std::string_view word);
    bool scan_number(NumberText& out);
    // A whole number of the right JSON type; `at` is where it starts, for messages.
    bool scan_integer(NumberText& n, std::size_t& at, std::string_view expected);
    bool scan_string(std::string* out);
    template <class F>
    F read_float(std::string_view expected, bool beyond_double_is_infinite);
    bool enter(bool object);
    std::string describe_next();
    void fail_at(std::size_t offset, std::string_view message);
    // Steps to the next member of the open object or list: false at its end (closed) or on a fault.
    bool next_member(char close, std::string_view eof_message, std::string_view separator_message);

    std::string_view text_;  // the whole text, or the window of it read from the source
    std::size_t pos_ = 0;
    std::size_t key_offset_ = 0;
    bool key_pending_ = false;  // a key was read and its value not yet begun
    JsonSource* source_ = nullptr;
    std::string buffer_;        // the window's bytes, when reading from a source
    bool source_ended_ = false;
    std::size_t consumed_ = 0;  // bytes of the text before the window
    std::size_t line_ = 1;      // line and column of the window's first byte
    std::size_t column_ = 1;
    int depth_ = 0;
    bool first_[kMaxDepth + 2] = {};
    bool is_object_[kMaxDepth + 2] = {};
    std::string skipped_key_;
    bool failed_ = false;
    std::string error_;
    std::string_view context_;
};

// Reads a record given as an object (members in any order, unknown keys skipped, a repeated
// key is an error) or, when `allow_array`, as an array of its values in field order (at
// most fields.size() elements). `read_field(index)` reads the value of one known field.
// Returns the set of fields seen as a bit mask (bit i for fields[i]).
template <class ReadField>
std::uint64_t read_json_record(JsonReader& r, std::string_view struct_name, std::span<const std::string_view> fields,
                               bool allow_array, ReadField&& read_field) {
    std::uint64_t seen = 0;
    std::string_view outer = r.context();
    JsonReader::Kind kind = r.peek();
    if (kind == JsonReader::Kind::Array && allow_array) {
        r.begin_array(struct_name);
        std::size_t i = 0;
        while (r.next_element()) {
            if (i >= fields.size()) {
                r.fail("invalid length " + std::to_string(i + 1) + ", expected " + std::string(struct_name) + " with " +
                       std::to_string(fields.size()) + " elements");
                break;
            }
            r.set_context(struct_name);
            read_field(i);
            r.set_context(outer);
            seen |= std::uint64_t{1} << i;
            ++i;
        }
        return seen;
    }
    if (kind != JsonReader::Kind::Object) {
        r.fail_type(struct_name);
        return 0;
    }
    r.begin_object(struct_name);
    std::string key;
    std::unique_ptr<std::unordered_set<std::string>> unknown;
    while (r.next_key(key)) {
        std::size_t i = 0;
        while (i < fields.size() && fields[i] != key) ++i;
        if (i < fields.size()) {
            if (seen & (std::uint64_t{1} << i)) {
                r.fail_at_key("duplicate field `" + key + "` in " + std::string(struct_name));
                break;
            }
            seen |= std::uint64_t{1} << i;
            r.set_context(struct_name);
            read_field(i);
            r.set_context(outer);
        } else {
            if (!unknown) unknown = std::make_unique<std::unordered_set<std::string>>();
            if (!unknown->insert(key).second) {
                r.fail_at_key("duplicate field `" + key + "` in " + std::string(struct_name));
                break;
            }
            r.skip_value();
        }
    }
    return seen;
}

// Fails `r` on the first of `fields` missing from `seen` (the mask read_json_record returns),
// unless it has already failed.
void fail_missing_field(JsonReader& r, std::string_view struct_name, std::span<const std::string_view> fields,
                        std::uint64_t seen);

class JsonWriter {
public:
    JsonWriter() = default;
    // Compact: no white space between tokens at all.
    explicit JsonWriter(bool compact) : compact_(compact) {}

    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    void key(std::string_view name);

    void null();
    void boolean(bool value);
    // Returns false (and writes nothing useful) when `text` is not valid UTF-8.
    bool string(std::string_view text);
    void integer(std::int64_t value);
    void unsigned_integer(std::uint64_t value);
    void unsigned_integer128(Uint128 value);
    // Shortest form that reads back to the same float; whole values get ".0"; not finite → null.
    void f32(float value);
    void optional_f32(const std::optional<float>& value) {
        if (value) f32(*value); else null();
    }
    // Shortest form that reads back to the same double; whole values get ".0"; not finite → null.
    void f64(double value);

    void reserve(std::size_t bytes) { out_.reserve(bytes); }
    std::size_t size() const { return out_.size(); }
    // Hands out the text written so far and starts empty again (keeping the memory), for
    // writing a large document piece by piece.
    std::string_view pending() const { return out_; }
    void clear_pending() { out_.clear(); }
    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    void indent();
    bool write_escaped(std::string_view text);
    template <class F>
    void floating(F value);

    std::string out_;
    std::vector<bool> has_items_;
    bool after_key_ = false;
    bool compact_ = false;
};

// Shortest text that reads back to the same float, with ".0" on whole values ("450.0").
std::string format_f32(float value);

}  // namespace qv
