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
        Bytes out(static_cast<std::size_t>(std::min<std::uint64_t>(n, file_.size() - offset)));
        auto got = file_.read_at(offset, out);
        if (!got) return std::unexpected(got.error());
        out.resize(*got);
        return out;
    }

private:
    const RegularFile& file_;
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
// list, as 2.4 writes it) are joined with "/", the separator older versions use; empty strings
// at the end are dropped. Joined as they come, so a frame of a million empty strings costs no
// more than its text.
std::optional<std::string> decode_text_frame(std::span<const std::uint8_t> content) {
    if (content.empty() || content[0] > 3) return std::nullopt;
    const std::uint8_t encoding = content[0];
    std::span<const std::uint8_t> rest = content.subspan(1);
    std::string text;
    std::size_t empty_since_last = 0;  // empty strings whose separators wait for a later string
    bool first = true;
    bool big = false;
    while (true) {
        const auto end = terminator_at(rest, encoding);
        std::string value = decode_value(rest.first(end.value_or(rest.size())), encoding, big);
        if (first) {
            text = std::move(value);
            first = false;
        } else if (value.empty()) {
            ++empty_since_last;
        } else {
            text.append(empty_since_last + 1, '/');
            text += value;
            empty_since_last = 0;
        }
        if (!end) break;
        rest = rest.subspan(*end + (wide_encoding(encoding) ? 2 : 1));
        if (rest.empty()) break;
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

// The tag's body (the bytes after its ten-byte header) read front to back, as stored or with a
// whole-tag unsynchronisation (versions 2.2 and 2.3) undone on the way. The file is read in
// blocks and only a window around the frame being looked at is held, so neither the memory
// nor the number of reads grows with the number of frames.
class BodyReader {
public:
    // `first` holds the file's first bytes, header included, from one read.
    BodyReader(const Source& src, std::uint64_t stored_size, bool unsynchronised, Bytes first)
        : src_(src), stored_end_(10 + stored_size), unsynchronised_(unsynchronised) {
        first.resize(static_cast<std::size_t>(std::min<std::uint64_t>(first.size(), stored_end_)));
        first.erase(first.begin(), first.begin() + std::min<std::ptrdiff_t>(10, static_cast<std::ptrdiff_t>(first.size())));
        if (unsynchronised_)
            block_ = std::move(first);
        else
            window_ = std::move(first);
    }

    bool unsynchronised() const { return unsynchronised_; }

    // The body bytes [pos, pos + n); fewer at the end of the body. Valid until the next call.
    std::expected<std::span<const std::uint8_t>, std::string> read(std::uint64_t pos, std::uint64_t n) {
        if (!unsynchronised_) {
            const std::uint64_t body = stored_end_ - 10;
            n = pos < body ? std::min(n, body - pos) : 0;
            if (pos < win_pos_ || pos + n > win_pos_ + window_.size()) {
                auto got = src_.read(10 + pos, std::min(std::max(n, next_block_), body - std::min(pos, body)));
                if (!got) return std::unexpected(got.error());
                window_ = std::move(*got);
                win_pos_ = pos;
                next_block_ = std::min(next_block_ * 2, kMaxBlock);
            }
            const auto from = static_cast<std::size_t>(pos - win_pos_);
            return std::span<const std::uint8_t>(window_).subspan(from, std::min<std::size_t>(n, window_.size() - from));
        }
        if (pos < win_pos_) restart();
        if (pos > produced_) {
            if (auto skipped = skip_to(pos); !skipped) return std::unexpected(skipped.error());
        } else {
            // Keep the window's bytes from `pos` on.
            const auto drop = static_cast<std::ptrdiff_t>(pos - win_pos_);
            window_.erase(window_.begin(), window_.begin() + drop);
            stored_at_.erase(stored_at_.begin(), stored_at_.begin() + drop);
        }
        win_pos_ = std::min(pos, produced_);
        while (window_.size() < n) {
            auto more = produce(static_cast<std::size_t>(n - window_.size()), true);
            if (!more) return std::unexpected(more.error());
            if (*more == 0) break;
        }
        return std::span<const std::uint8_t>(window_).first(std::min<std::size_t>(window_.size(), n));
    }

    // Whether the body holds `end` bytes; reads ahead to there, leaving the window behind.
    std::expected<bool, std::string> reaches(std::uint64_t end) {
        if (!unsynchronised_) return end <= stored_end_ - 10;
        if (end <= produced_) return true;
        auto skipped = skip_to(end);
        if (!skipped) return std::unexpected(skipped.error());
        return produced_ == end;
    }

    // Where the body byte at `pos` lies in the file: inside the window, or the next byte of the
    // body when `pos` is where the reading has got to.
    std::expected<std::uint64_t, std::string> stored_offset(std::uint64_t pos) {
        if (!unsynchronised_) return 10 + pos;
        if (pos >= win_pos_ && pos < produced_) return stored_at_[static_cast<std::size_t>(pos - win_pos_)];
        // A zero that undoes the 0xFF before it belongs to the bytes before `pos`.
        auto next = peek();
        if (!next) return std::unexpected(next.error());
        return block_offset_ + block_at_ + ((after_ff_ && *next == 0x00) ? 1 : 0);
    }

private:
    static constexpr std::uint64_t kMaxBlock = 64u << 10;

    // The next stored byte, or -1 at the end of the tag.
    std::expected<int, std::string> peek() {
        if (block_at_ == block_.size()) {
            const std::uint64_t at = block_offset_ + block_.size();
            if (at >= stored_end_) return -1;
            auto got = src_.read(at, std::min(kMaxBlock, stored_end_ - at));
            if (!got) return std::unexpected(got.error());
            if (got->empty()) return -1;
            block_ = std::move(*got);
            block_offset_ = at;
            block_at_ = 0;
        }
        return block_[block_at_];
    }

    // Undoes up to `n` more bytes; kept in the window or passed over. The number undone.
    std::expected<std::size_t, std::string> produce(std::size_t n, bool keep) {
        std::size_t done = 0;
        while (done < n) {
            auto next = peek();
            if (!next) return std::unexpected(next.error());
            if (*next < 0) break;
            const auto b = static_cast<std::uint8_t>(*next);
            const std::uint64_t at = block_offset_ + block_at_;
            ++block_at_;
            if (after_ff_ && b == 0x00) {
                after_ff_ = false;
                continue;
            }
            after_ff_ = b == 0xFF;
            if (keep) {
                window_.push_back(b);
                stored_at_.push_back(static_cast<std::uint32_t>(at));
            }
            ++produced_;
            ++done;
        }
        return done;
    }

    std::expected<void, std::string> skip_to(std::uint64_t pos) {
        window_.clear();
        stored_at_.clear();
        while (produced_ < pos) {
            auto done = produce(static_cast<std::size_t>(std::min<std::uint64_t>(pos - produced_, kMaxBlock)), false);
            if (!done) return std::unexpected(done.error());
            if (*done == 0) break;
        }
        win_pos_ = produced_;
        return {};
    }

    void restart() {
        block_.clear();
        block_offset_ = 10;
        block_at_ = 0;
        produced_ = 0;
        after_ff_ = false;
        window_.clear();
        stored_at_.clear();
        win_pos_ = 0;
    }

    const Source& src_;
    std::uint64_t stored_end_;
    bool unsynchronised_;
    // The window: body bytes from `win_pos_` on (and, unsynchronised, each one's file offset;
    // a tag is at most 256 MB, so offsets fit 32 bits).
    Bytes window_;
    std::vector<std::uint32_t> stored_at_;
    std::uint64_t win_pos_ = 0;
    std::uint64_t next_block_ = 4u << 10;
    // Unsynchronised only: the stored bytes being undone, and how far the undoing got.
    Bytes block_;
    std::uint64_t block_offset_ = 10;
    std::size_t block_at_ = 0;
    std::uint64_t produced_ = 0;  // the window always ends here
    bool after_ff_ = false;
};

struct FrameHeader {
    std::string_view id;
    std::uint64_t size = 0;
    bool readable = true;           // not compressed or encrypted
    bool unsynchronised = false;    // 2.4: this frame's data
    std::uint64_t extra_bytes = 0;  // group id, encryption method, data length before the data
};

// The file's first read: the header and, for most tags, every frame the reader wants.
constexpr std::uint64_t kFirstRead = 1u << 10;

std::expected<Id3Tag, std::string> parse(const Source& src, const Id3Wanted& wanted) {
    auto first = src.read(0, kFirstRead);
    if (!first) return std::unexpected(first.error());
    std::array<std::uint8_t, 10> h{};
    if (first->size() < 10) return std::unexpected("no ID3v2 tag");
    std::copy_n(first->begin(), 10, h.begin());
    if (h[0] != 'I' || h[1] != 'D' || h[2] != '3') return std::unexpected("no ID3v2 tag");
    const int version = h[3];
    if (version < 2 || version > 4 || h[4] == 0xFF) return std::unexpected("unsupported ID3v2 version");
    const std::uint8_t flags = h[5];
    const auto declared = sync_safe(std::span(h).subspan(6, 4));
    if (!declared) return std::unexpected("damaged ID3v2 header");
    if (version == 2 && (flags & 0x40)) return std::unexpected("compressed ID3v2.2 tag");
    // A tag that claims more than the file holds is read as far as the file goes.
    const std::uint64_t body_size = std::min<std::uint64_t>(*declared, src.size() - std::min<std::uint64_t>(src.size(), 10));
    const bool tag_unsync = flags & 0x80;
    BodyReader body(src, body_size, tag_unsync && version < 4, std::move(*first));

    Id3Tag tag;
    tag.major_version = version;
    std::uint64_t pos = 0;
    if (version >= 3 && (flags & 0x40)) {
        auto ext = body.read(0, 4);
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

    // Only the first frame of each wanted id and the first picture are kept, and the walk ends
    // once all are found.
    std::vector<bool> found(wanted.ids.size(), false);
    std::size_t ids_left = wanted.ids.size();
    bool picture_left = wanted.picture;
    const std::uint64_t header_size = version == 2 ? 6 : 10;
    const std::size_t id_len = version == 2 ? 3 : 4;
    while (ids_left > 0 || picture_left) {
        std::array<std::uint8_t, 10> f{};
        {
            auto fh_bytes = body.read(pos, header_size);
            if (!fh_bytes) return std::unexpected(fh_bytes.error());
            if (fh_bytes->size() < header_size) break;
            std::copy(fh_bytes->begin(), fh_bytes->end(), f.begin());
        }
        if (!std::all_of(f.begin(), f.begin() + static_cast<std::ptrdiff_t>(id_len), is_frame_id_char)) break;  // padding

        FrameHeader fh;
        const std::string_view raw_id(reinterpret_cast<const char*>(f.data()), id_len);
        if (version == 2) {
            fh.id = v23_name_of_v22(raw_id);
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
        const std::uint64_t end = content + fh.size;
        std::optional<std::size_t> wanted_id;
        for (std::size_t i = 0; i < wanted.ids.size() && !wanted_id; ++i)
            if (!found[i] && wanted.ids[i] == fh.id) wanted_id = i;
        const bool picture_frame = picture_left && fh.id == "APIC";

        Id3Frame frame;
        if ((wanted_id || picture_frame) && fh.readable && fh.size >= fh.extra_bytes) {
            const std::uint64_t data = content + fh.extra_bytes;
            const std::uint64_t data_size = fh.size - fh.extra_bytes;
            if (wanted_id && fh.id[0] == 'T' && fh.id != "TXXX" && data_size <= kMaxTextFrame) {
                auto bytes = body.read(data, data_size);
                if (!bytes) return std::unexpected(bytes.error());
                if (bytes->size() < data_size) break;  // runs past the tag
                frame.text = fh.unsynchronised ? decode_text_frame(undo_unsynchronisation(*bytes))
                                               : decode_text_frame(*bytes);
            } else if (picture_frame) {
                // Most heads fit in a few hundred bytes: reading 64 KB of every picture would
                // cost more than everything else a tag holds.
                Bytes head;
                std::optional<std::size_t> len;
                const auto probe = [&](std::uint64_t n) -> std::expected<void, std::string> {
                    auto got = body.read(data, std::min(data_size, n));
                    if (!got) return std::unexpected(got.error());
                    head.assign(got->begin(), got->end());
                    len = fh.unsynchronised ? picture_head_length(undo_unsynchronisation(head), version == 2)
                                            : picture_head_length(head, version == 2);
                    return {};
                };
                if (auto probed = probe(kPictureHeadFirstProbe); !probed) return std::unexpected(probed.error());
                if (!len && head.size() < std::min(data_size, kPictureHeadProbe)) {
                    if (auto probed = probe(kPictureHeadProbe); !probed) return std::unexpected(probed.error());
                }
                if (len) {
                    auto start = fh.unsynchronised ? body.stored_offset(data) : body.stored_offset(data + *len);
                    if (!start) return std::unexpected(start.error());
                    if (fh.unsynchronised) *start += stored_index(head, *len);
                    auto fits = body.reaches(end);
                    if (!fits) return std::unexpected(fits.error());
                    if (!*fits) break;
                    auto stop = body.stored_offset(end);
                    if (!stop) return std::unexpected(stop.error());
                    frame.picture = Id3PictureRef{*start, *stop - *start, fh.unsynchronised || body.unsynchronised()};
                }
            }
        }
        auto fits = body.reaches(end);
        if (!fits) return std::unexpected(fits.error());
        if (!*fits) break;  // runs past the tag
        pos = end;
        if (wanted_id) {
            found[*wanted_id] = true;
            --ids_left;
        } else if (!frame.picture) {
            continue;  // not wanted, or a picture frame that holds no picture
        } else {
            picture_left = false;
        }
        frame.id = std::string(fh.id);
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

std::expected<Id3Tag, std::string> read_id3_tag(const std::string& path, const Id3Wanted& wanted) {
    auto file = RegularFile::open(path);
    if (!file) return std::unexpected(file.error().text);
    return read_id3_tag(*file, wanted);
}

std::expected<Id3Tag, std::string> read_id3_tag(const RegularFile& file, const Id3Wanted& wanted) {
    return parse(FileSource(file), wanted);
}

std::expected<std::vector<std::uint8_t>, std::string> read_id3_picture(const std::string& path,
                                                                       const Id3PictureRef& where) {
    auto file = RegularFile::open(path);
    if (!file) return std::unexpected(file.error().text);
    return picture_bytes(FileSource(*file), where);
}

std::expected<Id3Tag, std::string> parse_id3_tag(std::span<const std::uint8_t> file, const Id3Wanted& wanted) {
    return parse(MemorySource(file), wanted);
}

std::expected<std::vector<std::uint8_t>, std::string> id3_picture_bytes(std::span<const std::uint8_t> file,
                                                                        const Id3PictureRef& where) {
    return picture_bytes(MemorySource(file), where);
}

}  // namespace qv::platform
