#include "platform/id3_tag.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "common/text_decoding.h"
#include "platform/app_files.h"

namespace qv::platform {

namespace {

// A text frame larger than this is no title or number anyone typed; it is not read as text.
constexpr std::uint64_t kMaxTextFrame = 1u << 20;
// The head of a picture frame read to find where its image begins (encoding, MIME type,
// picture type and description).
constexpr std::uint64_t kPictureHeadProbe = 64u << 10;
constexpr std::uint64_t kPictureHeadFirstProbe = 512;
// A picture larger than this is not read.
constexpr std::uint64_t kMaxPicture = 32u << 20;

using Bytes = std::vector<std::uint8_t>;

class Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // Up to `n` bytes at `offset`; fewer only at the end of the data.
    virtual std::expected<Bytes, std::string> read(std::uint64_t offset, std::uint64_t n) const = 0;
};

class MemorySource final : public Source {
public:
    explicit MemorySource(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint64_t size() const override { return data_.size(); }
    std::expected<Bytes, std::string> read(std::uint64_t offset, std::uint64_t n) const override {
        if (offset >= data_.size()) return Bytes{};
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, data_.size() - offset));
        const auto from = data_.begin() + static_cast<std::ptrdiff_t>(offset);
        return Bytes(from, from + static_cast<std::ptrdiff_t>(take));
    }

private:
    std::span<const std::uint8_t> data_;
};

class FileSource final : public Source {
public:
    explicit FileSource(const RegularFile& file) : file_(file) {}
    std::uint64_t size() const override { return file_.size(); }
    std::expected<Bytes, std::string> read(std::uint64_t offset, std::uint64_t n) const override {
        if (offset >= file_.size()) return Bytes{};
        n = std::min<std::uint64_t>(n, file_.size() - offset);
        // The frame headers and texts of a tag lie in its first few kilobytes: one read serves
        // them all, instead of one read per header and per text.
        if (offset + n <= kStart) {
            if (!start_) {
                Bytes start(static_cast<std::size_t>(std::min<std::uint64_t>(kStart, file_.size())));
                auto got = file_.read_at(0, start);
                if (!got) return std::unexpected(got.error());
                start.resize(*got);
                start_ = std::move(start);
            }
            if (offset >= start_->size()) return Bytes{};
            const auto from = start_->begin() + static_cast<std::ptrdiff_t>(offset);
            return Bytes(from, from + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(n, start_->size() - offset)));
        }
        Bytes out(static_cast<std::size_t>(n));
        auto got = file_.read_at(offset, out);
        if (!got) return std::unexpected(got.error());
        out.resize(*got);
        return out;
    }

private:
    static constexpr std::uint64_t kStart = 8u << 10;
    const RegularFile& file_;
    mutable std::optional<Bytes> start_;
};

// Unsynchronisation stored every 0xFF followed by 0x00 or a byte ≥ 0xE0 as 0xFF 0x00 …;
// undoing it drops the 0x00 after each 0xFF.
Bytes undo_unsynchronisation(std::span<const std::uint8_t> raw) {
    Bytes out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size();) {
        const std::uint8_t b = raw[i++];
        out.push_back(b);
        if (b == 0xFF && i < raw.size() && raw[i] == 0x00) ++i;
    }
    return out;
}

// The position in the stored bytes where the undone byte `pos` begins.
std::size_t stored_index(std::span<const std::uint8_t> raw, std::size_t pos) {
    std::size_t i = 0;
    for (std::size_t out = 0; out < pos && i < raw.size(); ++out) {
        const std::uint8_t b = raw[i++];
        if (b == 0xFF && i < raw.size() && raw[i] == 0x00) ++i;
    }
    return i;
}

std::uint32_t big_endian(std::span<const std::uint8_t> b) {
    std::uint32_t v = 0;
    for (std::uint8_t x : b) v = (v << 8) | x;
    return v;
}

std::optional<std::uint32_t> sync_safe(std::span<const std::uint8_t> b) {
    std::uint32_t v = 0;
    for (std::uint8_t x : b) {
        if (x & 0x80) return std::nullopt;
        v = (v << 7) | x;
    }
    return v;
}

std::string_view v23_name_of_v22(std::string_view id) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 64> kNames{{
        {"BUF", "RBUF"}, {"CNT", "PCNT"}, {"COM", "COMM"}, {"CRA", "AENC"}, {"ETC", "ETCO"}, {"EQU", "EQUA"},
        {"GEO", "GEOB"}, {"IPL", "IPLS"}, {"LNK", "LINK"}, {"MCI", "MCDI"}, {"MLL", "MLLT"}, {"PIC", "APIC"},
        {"POP", "POPM"}, {"REV", "RVRB"}, {"RVA", "RVAD"}, {"SLT", "SYLT"}, {"STC", "SYTC"}, {"TAL", "TALB"},
        {"TBP", "TBPM"}, {"TCM", "TCOM"}, {"TCO", "TCON"}, {"TCR", "TCOP"}, {"TDA", "TDAT"}, {"TDY", "TDLY"},
        {"TEN", "TENC"}, {"TFT", "TFLT"}, {"TIM", "TIME"}, {"TKE", "TKEY"}, {"TLA", "TLAN"}, {"TLE", "TLEN"},
        {"TMT", "TMED"}, {"TOA", "TOPE"}, {"TOF", "TOFN"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TOT", "TOAL"},
        {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TPA", "TPOS"}, {"TPB", "TPUB"},
        {"TRC", "TSRC"}, {"TRD", "TRDA"}, {"TRK", "TRCK"}, {"TSI", "TSIZ"}, {"TSS", "TSSE"}, {"TT1", "TIT1"},
        {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TXT", "TEXT"}, {"TXX", "TXXX"}, {"TYE", "TYER"}, {"UFI", "UFID"},
        {"ULT", "USLT"}, {"WAF", "WOAF"}, {"WAR", "WOAR"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"},
        {"WPB", "WPUB"}, {"WXX", "WXXX"}, {"CRM", "CRM"}, {"PCS", "PCST"},
    }};
    for (const auto& [old_id, name] : kNames)
        if (old_id == id) return name;
    return id;
}

bool is_frame_id_char(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Encodings 1 and 2 end a string with two zero bytes on a two-byte boundary; 0 and 3 with one.
bool wide_encoding(std::uint8_t encoding) { return encoding == 1 || encoding == 2; }

// Index of the terminator of the string that starts `data`, or none.
std::optional<std::size_t> terminator_at(std::span<const std::uint8_t> data, std::uint8_t encoding) {
    if (wide_encoding(encoding)) {
        for (std::size_t i = 0; i + 1 < data.size(); i += 2)
            if (data[i] == 0 && data[i + 1] == 0) return i;
        return std::nullopt;
    }
    for (std::size_t i = 0; i < data.size(); ++i)
        if (data[i] == 0) return i;
    return std::nullopt;
}

// One string of a text frame; UTF-16 with a byte-order mark follows the mark, without one it
// keeps the order of the string before it (little-endian at first, as most writers use).
std::string decode_value(std::span<const std::uint8_t> v, std::uint8_t encoding, bool& big) {
    switch (encoding) {
        case 0: return decode_latin1(v);
        case 3: return to_valid_utf8(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
        case 2: return decode_utf16_lossy(v, true);
        default:
            if (v.size() >= 2 && ((v[0] == 0xFF && v[1] == 0xFE) || (v[0] == 0xFE && v[1] == 0xFF))) {
                big = v[0] == 0xFE;
                v = v.subspan(2);
            }
            return decode_utf16_lossy(v, big);
    }
}

// A text frame's content: its encoding byte, then one or more strings. Several strings (a
// list, as 2.4 writes it) are joined with "/", the separator older versions use.
std::optional<std::string> decode_text_frame(std::span<const std::uint8_t> content) {
    if (content.empty() || content[0] > 3) return std::nullopt;
    const std::uint8_t encoding = content[0];
    std::span<const std::uint8_t> rest = content.subspan(1);
    std::vector<std::string> values;
    bool big = false;
    while (true) {
        const auto end = terminator_at(rest, encoding);
        values.push_back(decode_value(rest.first(end.value_or(rest.size())), encoding, big));
        if (!end) break;
        rest = rest.subspan(*end + (wide_encoding(encoding) ? 2 : 1));
        if (rest.empty()) break;
    }
    while (values.size() > 1 && values.back().empty()) values.pop_back();
    std::string text;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) text += '/';
        text += values[i];
    }
    return text;
}

// Length of a picture frame's head (everything before the image bytes), or none when it is
// not a well-formed picture frame.
std::optional<std::size_t> picture_head_length(std::span<const std::uint8_t> head, bool v22) {
    if (head.empty() || head[0] > 3) return std::nullopt;
    const std::uint8_t encoding = head[0];
    std::size_t at = 1;
    if (v22) {
        at += 3;  // image format
    } else {
        const auto mime_end = terminator_at(head.subspan(std::min(at, head.size())), 0);
        if (!mime_end) return std::nullopt;
        at += *mime_end + 1;
    }
    at += 1;  // picture type
    if (at > head.size()) return std::nullopt;
    const auto desc_end = terminator_at(head.subspan(at), encoding);
    if (!desc_end) return std::nullopt;
    return at + *desc_end + (wide_encoding(encoding) ? 2 : 1);
}

// The tag's body (the bytes after its ten-byte header) as the frame walker reads it: as
// stored, or with a whole-tag unsynchronisation (versions 2.2 and 2.3) undone.
class Body {
public:
    static std::expected<Body, std::string> plain(const Source& src, std::uint64_t size) {
        return Body(src, size, false, {}, {});
    }
    static std::expected<Body, std::string> unsynchronised(const Source& src, std::uint64_t size) {
        auto raw = src.read(10, size);
        if (!raw) return std::unexpected(raw.error());
        Bytes undone = undo_unsynchronisation(*raw);
        const std::uint64_t undone_size = undone.size();
        return Body(src, undone_size, true, std::move(*raw), std::move(undone));
    }

    std::uint64_t size() const { return size_; }
    bool whole_tag_unsynchronised() const { return unsynchronised_; }

    std::expected<Bytes, std::string> read(std::uint64_t pos, std::uint64_t n) const {
        if (!whole_tag_unsynchronised()) return src_->read(10 + pos, std::min(n, size_ - std::min(pos, size_)));
        if (pos >= undone_.size()) return Bytes{};
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, undone_.size() - pos));
        const auto from = undone_.begin() + static_cast<std::ptrdiff_t>(pos);
        return Bytes(from, from + static_cast<std::ptrdiff_t>(take));
    }

    // Where the body bytes [pos, pos + n) lie in the file.
    Id3PictureRef stored_range(std::uint64_t pos, std::uint64_t n) const {
        if (!whole_tag_unsynchronised()) return {10 + pos, n, false};
        const std::size_t from = stored_index(raw_, static_cast<std::size_t>(pos));
        const std::size_t to = stored_index(raw_, static_cast<std::size_t>(pos + n));
        return {10 + from, to - from, true};
    }

private:
    Body(const Source& src, std::uint64_t size, bool unsynchronised, Bytes raw, Bytes undone)
        : src_(&src), size_(size), unsynchronised_(unsynchronised), raw_(std::move(raw)), undone_(std::move(undone)) {}
    const Source* src_;
    std::uint64_t size_;
    bool unsynchronised_;
    Bytes raw_;
    Bytes undone_;
};

struct FrameHeader {
    std::string id;
    std::uint64_t size = 0;
    bool readable = true;           // not compressed or encrypted
    bool unsynchronised = false;    // 2.4: this frame's data
    std::uint64_t extra_bytes = 0;  // group id, encryption method, data length before the data
};

std::expected<Id3Tag, std::string> parse(const Source& src) {
    auto header = src.read(0, 10);
    if (!header) return std::unexpected(header.error());
    const Bytes& h = *header;
    if (h.size() < 10 || h[0] != 'I' || h[1] != 'D' || h[2] != '3') return std::unexpected("no ID3v2 tag");
    const int version = h[3];
    if (version < 2 || version > 4 || h[4] == 0xFF) return std::unexpected("unsupported ID3v2 version");
    const std::uint8_t flags = h[5];
    const auto declared = sync_safe(std::span(h).subspan(6, 4));
    if (!declared) return std::unexpected("damaged ID3v2 header");
    if (version == 2 && (flags & 0x40)) return std::unexpected("compressed ID3v2.2 tag");
    // A tag that claims more than the file holds is read as far as the file goes.
    const std::uint64_t body_size = std::min<std::uint64_t>(*declared, src.size() - std::min<std::uint64_t>(src.size(), 10));
    const bool tag_unsync = flags & 0x80;
    auto body = (tag_unsync && version < 4) ? Body::unsynchronised(src, body_size) : Body::plain(src, body_size);
    if (!body) return std::unexpected(body.error());

    Id3Tag tag;
    tag.major_version = version;
    std::uint64_t pos = 0;
    if (version >= 3 && (flags & 0x40)) {
        auto ext = body->read(0, 4);
        if (!ext) return std::unexpected(ext.error());
        if (ext->size() < 4) return tag;
        if (version == 3) {
            pos = 4 + std::uint64_t{big_endian(*ext)};  // the size leaves out its own four bytes
        } else {
            const auto n = sync_safe(*ext);
            if (!n || *n < 6) return tag;
            pos = *n;
        }
    }

    const std::uint64_t header_size = version == 2 ? 6 : 10;
    while (pos + header_size <= body->size()) {
        auto fh_bytes = body->read(pos, header_size);
        if (!fh_bytes) return std::unexpected(fh_bytes.error());
        const Bytes& f = *fh_bytes;
        if (f.size() < header_size) break;
        const std::size_t id_len = version == 2 ? 3 : 4;
        if (!std::all_of(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(id_len), is_frame_id_char)) break;  // padding

        FrameHeader fh;
        const std::string raw_id(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(id_len));
        if (version == 2) {
            fh.id = std::string(v23_name_of_v22(raw_id));
            fh.size = big_endian(std::span(f).subspan(3, 3));
        } else if (version == 3) {
            fh.id = raw_id;
            fh.size = big_endian(std::span(f).subspan(4, 4));
            const std::uint8_t format = f[9];
            fh.readable = !(format & 0xC0);
            fh.extra_bytes = (format & 0x20) ? 1 : 0;
        } else {
            fh.id = raw_id;
            const auto n = sync_safe(std::span(f).subspan(4, 4));
            if (!n) break;
            fh.size = *n;
            const std::uint8_t format = f[9];
            fh.readable = !(format & 0x0C);
            fh.unsynchronised = (format & 0x02) || tag_unsync;
            fh.extra_bytes = ((format & 0x40) ? 1 : 0) + ((format & 0x04) ? 1 : 0) + ((format & 0x01) ? 4 : 0);
        }
        const std::uint64_t content = pos + header_size;
        if (fh.size > body->size() - content) break;  // runs past the tag
        pos = content + fh.size;

        Id3Frame frame;
        frame.id = fh.id;
        if (fh.readable && fh.size >= fh.extra_bytes) {
            const std::uint64_t data = content + fh.extra_bytes;
            const std::uint64_t data_size = fh.size - fh.extra_bytes;
            if (fh.id[0] == 'T' && fh.id != "TXXX" && data_size <= kMaxTextFrame) {
                auto bytes = body->read(data, data_size);
                if (!bytes) return std::unexpected(bytes.error());
                frame.text = fh.unsynchronised ? decode_text_frame(undo_unsynchronisation(*bytes))
                                               : decode_text_frame(*bytes);
            } else if (fh.id == "APIC") {
                // Most heads fit in a few hundred bytes: reading 64 KB of every picture would
                // cost more than everything else a tag holds.
                const auto head_length = [&](const Bytes& head) {
                    return fh.unsynchronised ? picture_head_length(undo_unsynchronisation(head), version == 2)
                                             : picture_head_length(head, version == 2);
                };
                auto head = body->read(data, std::min(data_size, kPictureHeadFirstProbe));
                if (!head) return std::unexpected(head.error());
                auto len = head_length(*head);
                if (!len && head->size() < std::min(data_size, kPictureHeadProbe)) {
                    head = body->read(data, std::min(data_size, kPictureHeadProbe));
                    if (!head) return std::unexpected(head.error());
                    len = head_length(*head);
                }
                if (len && fh.unsynchronised) {
                    const std::uint64_t stored = stored_index(*head, *len);
                    frame.picture =
                        Id3PictureRef{body->stored_range(data, data_size).offset + stored, data_size - stored, true};
                } else if (len) {
                    frame.picture = body->stored_range(data + *len, data_size - *len);
                }
            }
        }
        tag.frames.push_back(std::move(frame));
    }
    return tag;
}

std::expected<std::vector<std::uint8_t>, std::string> picture_bytes(const Source& src, const Id3PictureRef& where) {
    if (where.length > kMaxPicture) return std::unexpected("picture too large");
    auto raw = src.read(where.offset, where.length);
    if (!raw) return std::unexpected(raw.error());
    if (raw->size() != where.length) return std::unexpected("picture cut short");
    if (where.unsynchronised) return undo_unsynchronisation(*raw);
    return std::move(*raw);
}

}  // namespace

std::expected<Id3Tag, std::string> read_id3_tag(const std::string& path) {
    auto file = RegularFile::open(path);
    if (!file) return std::unexpected(file.error().text);
    return parse(FileSource(*file));
}

std::expected<std::vector<std::uint8_t>, std::string> read_id3_picture(const std::string& path,
                                                                       const Id3PictureRef& where) {
    auto file = RegularFile::open(path);
    if (!file) return std::unexpected(file.error().text);
    return picture_bytes(FileSource(*file), where);
}

std::expected<Id3Tag, std::string> parse_id3_tag(std::span<const std::uint8_t> file) {
    return parse(MemorySource(file));
}

std::expected<std::vector<std::uint8_t>, std::string> id3_picture_bytes(std::span<const std::uint8_t> file,
                                                                        const Id3PictureRef& where) {
    return picture_bytes(MemorySource(file), where);
}

}  // namespace qv::platform
