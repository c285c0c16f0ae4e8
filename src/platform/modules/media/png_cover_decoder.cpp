// PNG covers through libpng, row by row into the shrink (an interlaced picture's passes into one
// full-size picture first). Only the rows are read, never what follows them; the chunks that cost
// work and show nothing (text, colour profiles, unknown ones) are skipped unread, and libpng's
// "benign" errors are errors, so that compressed data going on after the last row refuses the
// picture. libpng reads the bytes through our callback, which checks the budget at every read.
//
// libpng leaves an error by longjmp, as libjpeg does: the same rule holds (see
// jpeg_cover_decoder.cpp). No gamma or colour profile is applied.

#include "platform/modules/media/cover_decoders.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

#include <png.h>

namespace qv::platform {
namespace {

// libpng's largest allocation for a chunk it keeps (palette and transparency need under 1 KiB);
// a longer chunk of any kind refuses the picture.
constexpr png_alloc_size_t kChunkLimit = 8 * 1024 * 1024;
// The compressed data is read this much at a time: deflated zeros inflate about 1,000-fold, so a
// read is at most a few milliseconds of inflating between two checks of the budget.
constexpr std::size_t kCompressedRead = 4096;

struct PngJob {
    png_structp png;
    png_infop info;
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at;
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

void read_bytes(png_structp png, png_bytep out, std::size_t n) noexcept {
    PngJob& job = job_of(png);
    if (job.budget->spent(BudgetPoint::PngInput)) png_error(png, "given up");
    if (n > job.size - job.at) png_error(png, "PNG cut short");
    std::memcpy(out, job.data + job.at, n);
    job.at += n;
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
    png_set_option(png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
    png_set_compression_buffer_size(png, kCompressedRead);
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
