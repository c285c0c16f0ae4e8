// PNG covers through libpng, row by row into the shrink (an interlaced picture's passes into one
// full-size picture first). Only the rows are read, never what follows them; the chunks that cost
// work and show nothing (text, colour profiles, unknown ones) are skipped unread, and libpng's
// "benign" errors are errors. libpng reads the bytes through our callback, which checks the
// budget at every read.
//
// The compressed data is inflated by ISA-L, in a third of zlib's time on a photograph's data, and
// handed on to libpng as stored blocks, which zlib only copies: libpng keeps all its checks and
// conversions, and inflating no longer outweighs them. The inflating stops where the rows end: a
// stream that goes on after them, or data after the stream's end, refuses the picture.
//
// libpng leaves an error by longjmp, as libjpeg does: the same rule holds (see
// jpeg_cover_decoder.cpp). No gamma or colour profile is applied.

#include "platform/modules/media/cover_decoders.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include <isa-l/igzip_lib.h>
#include <png.h>

namespace qv::platform {
namespace {

// libpng's largest allocation for a chunk it keeps (palette and transparency need under 1 KiB);
// a longer chunk of any kind refuses the picture.
constexpr png_alloc_size_t kChunkLimit = 8 * 1024 * 1024;
// The compressed data is inflated this much at a time: deflated zeros inflate about 1,000-fold,
// so a piece is at most a few milliseconds of inflating between two checks of the budget.
constexpr std::size_t kCompressedRead = 4096;
constexpr std::size_t kStoredBlock = 65535;  // the most one stored block holds

// The picture's data re-stored: the file's IDAT chunks inflated by ISA-L, served to libpng as
// IDAT chunks of one stored block each, made one at a time as libpng reads them.
struct Restored {
    inflate_state z;
    std::size_t idat_left;   // bytes of the file's current IDAT chunk not yet inflated
    std::uint64_t expected;  // inflated bytes the rows take, filter bytes included
    std::uint64_t produced;
    bool started;  // the zlib header is served
    std::size_t chunk_size;
    std::size_t chunk_at;
    // length, type, zlib header, block header, block, Adler-32, CRC
    std::uint8_t chunk[8 + 2 + 5 + kStoredBlock + 4 + 4];
};
static_assert(std::is_trivially_destructible_v<Restored>);

// The compressed data has ended: the block made last is the last one.
bool ended(const Restored& r) { return r.z.block_state == ISAL_BLOCK_FINISH; }

struct PngJob {
    png_structp png;
    png_infop info;
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;           // in the file
    std::size_t next_chunk;   // where the file's next chunk starts, until the data is re-stored
    Restored* restored;       // serves the reads from the first IDAT chunk on, once `restoring`
    bool restoring;
    CpuBudget* budget;  // says, once spent, that the picture was given up
    char message[160];
    png_uint_32 width;
    png_uint_32 height;
    int passes;
    bool opaque;
    BoxShrink* shrink;
    png_bytep row;     // one row, or
    png_bytep* rows;   // every row of an interlaced picture
};
static_assert(std::is_trivially_destructible_v<PngJob>);

PngJob& job_of(png_structp png) { return *static_cast<PngJob*>(png_get_error_ptr(png)); }

[[noreturn]] void on_error(png_structp png, png_const_charp text) noexcept {
    PngJob& job = job_of(png);
    if (!job.budget->given_up()) {
        std::strncpy(job.message, text, sizeof job.message - 1);
        job.message[sizeof job.message - 1] = 0;
    }
    // Left here rather than by libpng's own handler, which would print the message.
    png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) noexcept {}

std::uint32_t be32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// The bytes the rows take once inflated: a filter byte and the packed pixels a row, for each row
// of each of Adam7's passes that has pixels.
std::uint64_t inflated_size(png_uint_32 width, png_uint_32 height, int pixel_bits, bool interlaced) {
    const auto rows = [&](std::uint64_t w, std::uint64_t h) { return h * (1 + (w * pixel_bits + 7) / 8); };
    if (!interlaced) return rows(width, height);
    static constexpr png_uint_32 kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    std::uint64_t sum = 0;
    for (const auto& p : kPasses)
        if (width > p[0] && height > p[1])
            sum += rows((width - p[0] + p[2] - 1) / p[2], (height - p[1] + p[3] - 1) / p[3]);
    return sum;
}

const char* isal_failure(int code) {
    switch (code) {
    case ISAL_INVALID_BLOCK: return "IDAT: invalid block type";
    case ISAL_INVALID_SYMBOL: return "IDAT: invalid code in the compressed data";
    case ISAL_INVALID_LOOKBACK: return "IDAT: invalid distance too far back";
    case ISAL_INVALID_WRAPPER: return "IDAT: incorrect header check";
    case ISAL_UNSUPPORTED_METHOD: return "IDAT: unknown compression method";
    case ISAL_INCORRECT_CHECKSUM: return "IDAT: incorrect data check";
    case ISAL_NEED_DICT: return "IDAT: preset dictionary";
    default: return "IDAT: damaged compressed data";
    }
}

// Hands ISA-L the next piece of the file's compressed data, moving on through IDAT chunks;
// false when there is none.
bool feed(PngJob& job) {
    Restored& r = *job.restored;
    while (r.idat_left == 0) {
        // The CRC of the chunk read, then the next chunk's header: only an IDAT chunk goes on.
        if (job.size - job.at < 12 || std::memcmp(job.data + job.at + 8, "IDAT", 4) != 0) return false;
        r.idat_left = be32(job.data + job.at + 4);
        job.at += 12;
    }
    const std::size_t n = std::min({kCompressedRead, r.idat_left, job.size - job.at});
    r.z.next_in = const_cast<std::uint8_t*>(job.data + job.at);  // ISA-L only reads it
    r.z.avail_in = static_cast<std::uint32_t>(n);
    return n > 0;
}

// One call of ISA-L into `out`: what it made.
std::size_t inflate_step(PngJob& job, std::uint8_t* out, std::size_t room) {
    Restored& r = *job.restored;
    if (job.budget->spent(BudgetPoint::PngInput)) png_error(job.png, "given up");
    const bool fed = r.z.avail_in > 0 || feed(job);
    const std::uint32_t in = r.z.avail_in;
    r.z.next_out = out;
    r.z.avail_out = static_cast<std::uint32_t>(room);
    const int code = isal_inflate(&r.z);
    if (code < 0 || code == ISAL_NEED_DICT) {
        // ISA-L reports a wrong zlib header check as a wrong checksum; nothing is inflated then.
        if (code == ISAL_INCORRECT_CHECKSUM && r.z.total_out == 0) png_error(job.png, "IDAT: incorrect header check");
        png_error(job.png, isal_failure(code));
    }
    const std::size_t used = in - r.z.avail_in, made = room - r.z.avail_out;
    job.at += used;
    r.idat_left -= used;
    if (used == 0 && made == 0 && !ended(r)) {
        if (!fed) png_error(job.png, r.idat_left > 0 || job.size - job.at < 12 ? "PNG cut short" : "Not enough image data");
        png_error(job.png, "IDAT: compressed data not read");  // never seen; it would loop for ever
    }
    return made;
}

// Inflates up to `room` bytes of the rows into `out`. Once the rows are whole, the stream must
// end there, with no data after it in its chunk.
std::size_t inflate_rows(PngJob& job, std::uint8_t* out, std::size_t room) {
    Restored& r = *job.restored;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(room, r.expected - r.produced));
    std::size_t made = 0;
    while (made < want && !ended(r)) made += inflate_step(job, out + made, want - made);
    r.produced += made;
    if (r.produced == r.expected) {
        std::uint8_t spare;
        while (!ended(r))
            if (inflate_step(job, &spare, 1) != 0) png_error(job.png, "IDAT: Too much image data");
        if (r.idat_left > 0) png_error(job.png, "IDAT: Extra compressed data");
    }
    // A stream that ended before the rows did leaves libpng short: it says so.
    return made;
}

void make_chunk(PngJob& job) {
    Restored& r = *job.restored;
    std::uint8_t* c = r.chunk;
    std::size_t k = 8;
    if (!r.started) {
        c[k++] = 0x78;  // deflate, 32 KiB window, no dictionary
        c[k++] = 0x01;
        r.started = true;
    }
    const std::size_t block = k;
    k += 5;
    const std::size_t n = inflate_rows(job, c + k, kStoredBlock);
    k += n;
    c[block] = ended(r) ? 1 : 0;  // stored; the last block or not
    c[block + 1] = static_cast<std::uint8_t>(n);
    c[block + 2] = static_cast<std::uint8_t>(n >> 8);
    c[block + 3] = static_cast<std::uint8_t>(~n);
    c[block + 4] = static_cast<std::uint8_t>(~n >> 8);
    if (ended(r)) {
        // libpng is told not to check the Adler-32: ISA-L checked the file's.
        std::memset(c + k, 0, 4);
        k += 4;
    }
    const std::size_t length = k - 8;
    for (int i = 0; i < 4; ++i) c[i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    std::memcpy(c + 4, "IDAT", 4);
    std::memset(c + k, 0, 4);  // CRC, not checked
    r.chunk_size = k + 4;
    r.chunk_at = 0;
}

// Follows the file's chunks as libpng reads them, all in order; when it comes to the first IDAT
// chunk with the header known, the rest is served re-stored.
void follow_chunks(PngJob& job) {
    while (job.next_chunk < job.at) {
        if (job.size - job.next_chunk < 8) {
            job.next_chunk = SIZE_MAX;
            return;
        }
        job.next_chunk += 12 + std::size_t{be32(job.data + job.next_chunk)};
    }
    if (job.next_chunk != job.at || job.size - job.at < 8 || std::memcmp(job.data + job.at + 4, "IDAT", 4) != 0 ||
        png_get_image_width(job.png, job.info) == 0)
        return;
    Restored& r = *job.restored;
    const int pixel_bits = png_get_bit_depth(job.png, job.info) * png_get_channels(job.png, job.info);
    r.expected = inflated_size(png_get_image_width(job.png, job.info), png_get_image_height(job.png, job.info),
                               pixel_bits, png_get_interlace_type(job.png, job.info) != PNG_INTERLACE_NONE);
    r.idat_left = be32(job.data + job.at);
    job.at += 8;
    isal_inflate_init(&r.z);
    r.z.crc_flag = ISAL_ZLIB;
    job.restoring = true;
    make_chunk(job);
}

void read_bytes(png_structp png, png_bytep out, std::size_t n) noexcept {
    PngJob& job = job_of(png);
    if (job.budget->spent(BudgetPoint::PngInput)) png_error(png, "given up");
    if (!job.restoring) follow_chunks(job);
    if (!job.restoring) {
        if (n > job.size - job.at) png_error(png, "PNG cut short");
        std::memcpy(out, job.data + job.at, n);
        job.at += n;
        return;
    }
    Restored& r = *job.restored;
    while (n > 0) {
        if (r.chunk_at == r.chunk_size) {
            // libpng reads on past the data only for rows the stream did not hold.
            if (ended(r)) png_error(png, "Not enough image data");
            make_chunk(job);
        }
        const std::size_t k = std::min(n, r.chunk_size - r.chunk_at);
        std::memcpy(out, r.chunk + r.chunk_at, k);
        r.chunk_at += k;
        out += k;
        n -= k;
    }
}

// The header and the transforms to 8-bit RGBA; false when libpng failed.
bool begin(PngJob& job, PictureSize size) {
    if (setjmp(png_jmpbuf(job.png))) return false;
    png_structp png = job.png;
    png_set_user_limits(png, static_cast<png_uint_32>(size.width), static_cast<png_uint_32>(size.height));
    png_set_chunk_malloc_max(png, kChunkLimit);
    png_set_benign_errors(png, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    // Some writers state too small a window in the zlib header; the decoders before took any.
    // (ISA-L takes any window size too.)
    png_set_option(png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
    png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_set_compression_buffer_size(png, kStoredBlock + 1);
    // Chunk CRCs are not checked: damage in the compressed data shows in zlib's own checks, and a
    // CRC over every byte of a large picture is time spent for no picture.
    png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_read_fn(png, &job, read_bytes);
    png_read_info(png, job.info);
    int depth = 0, colour_type = 0;
    png_get_IHDR(png, job.info, &job.width, &job.height, &depth, &colour_type, nullptr, nullptr, nullptr);
    job.opaque = (colour_type & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png, job.info, PNG_INFO_tRNS);
    png_set_expand(png);      // palette to RGB, grey under 8 bits to 8, tRNS to alpha
    png_set_scale_16(png);    // 16 bits to 8, rounded
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    job.passes = png_set_interlace_handling(png);
    png_read_update_info(png, job.info);
    if (png_get_rowbytes(png, job.info) != static_cast<std::size_t>(job.width) * 4)
        png_error(png, "PNG rows of an unexpected size");
    return true;
}

// Every row (of every pass); false when libpng failed or the budget ran out. An interlaced
// picture's rows are in `rows` afterwards.
bool rows(PngJob& job) {
    if (setjmp(png_jmpbuf(job.png))) return false;
    for (int pass = 0; pass < job.passes; ++pass)
        for (png_uint_32 y = 0; y < job.height; ++y) {
            png_bytep row = job.passes == 1 ? job.row : job.rows[y];
            png_read_row(job.png, row, nullptr);
            // Either stops only once the budget is spent.
            if (job.budget->spent(BudgetPoint::PngRow) || (job.passes == 1 && !job.shrink->push_row(row))) return false;
        }
    return true;
}

struct Destroy {
    png_structp& png;
    png_infop& info;
    ~Destroy() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

}  // namespace

std::expected<DecodedImage, std::string> decode_png_cover(std::span<const std::uint8_t> bytes, PictureSize size,
                                                          int largest_side, CpuBudget& budget) {
    PngJob job{};
    job.data = bytes.data();
    job.size = bytes.size();
    job.budget = &budget;
    job.next_chunk = 8;
    const auto restored = std::make_unique<Restored>();
    job.restored = restored.get();
    job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, on_error, on_warning);
    if (!job.png) return std::unexpected("undecodable picture: no memory for the PNG decoder");
    const Destroy destroy{job.png, job.info};
    job.info = png_create_info_struct(job.png);
    if (!job.info) return std::unexpected("undecodable picture: no memory for the PNG decoder");
    const auto failed = [&]() -> std::expected<DecodedImage, std::string> {
        if (budget.given_up()) return std::unexpected(budget.failure());
        return std::unexpected(std::string("undecodable picture: ") + job.message);
    };

    if (!begin(job, size)) return failed();
    if (job.width != static_cast<png_uint_32>(size.width) || job.height != static_cast<png_uint_32>(size.height))
        return std::unexpected("undecodable picture: decoded size differs from the header's");
    BoxShrink shrink(size, shrunk_size(size.width, size.height, largest_side), job.opaque, false, budget);
    job.shrink = &shrink;
    const std::size_t row_bytes = static_cast<std::size_t>(size.width) * 4;
    // Interlaced: the passes fill one full-size picture (bounded by the side limit).
    std::vector<std::uint8_t> pixels(row_bytes * (job.passes == 1 ? 1 : static_cast<std::size_t>(size.height)));
    std::vector<png_bytep> pointers;
    if (job.passes == 1) {
        job.row = pixels.data();
    } else {
        pointers.resize(static_cast<std::size_t>(size.height));
        for (std::size_t y = 0; y < pointers.size(); ++y) pointers[y] = pixels.data() + y * row_bytes;
        job.rows = pointers.data();
    }
    if (!rows(job)) return failed();
    if (job.passes != 1)
        for (png_bytep row : pointers)
            if (!shrink.push_row(row)) return std::unexpected(budget.failure());
    return shrink.take();
}

}  // namespace qv::platform
