// JPEG covers through libjpeg-turbo, decoded at the smallest DCT scale (M/8) that still covers
// the shown size, then box-filtered to it. libjpeg itself refuses a second frame header and a
// frame with no scan; its warnings of damage refuse the picture too.
//
// libjpeg leaves an error by longjmp out of its own frames (and out of our callbacks in them).
// So every frame that longjmp may skip holds nothing with a destructor: the steps that call
// libjpeg work on one trivially destructible record, and the objects that free memory (the
// shrink, the row buffer, the guard that destroys libjpeg's state) live in the caller, which no
// longjmp crosses. Nothing in the callbacks can throw.

#include "platform/modules/media/cover_decoders.h"

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <type_traits>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

namespace qv::platform {
namespace {

// The bytes are handed over in pieces of this size, each a check of the budget (markers alone
// never reach the progress monitor).
constexpr std::size_t kPiece = 64 * 1024;

// libjpeg's own memory: a progressive 4096 x 4096 CMYK picture keeps 128 MiB of coefficients
// (four components, 64 of 2 bytes a block); the rest is small. A picture that would need more
// is refused, as there is no backing store.
constexpr long kMemoryLimit = 192L * 1024 * 1024;

constexpr int kMaxRowsPerRead = 16;

struct JpegJob {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    jpeg_source_mgr source;
    jpeg_progress_mgr progress;
    std::jmp_buf escape;
    const std::uint8_t* data;
    std::size_t size;
    std::size_t fed;
    CpuBudget* budget;  // says, once spent, that the picture was given up
    char message[JMSG_LENGTH_MAX];
    bool cmyk;
    BoxShrink* shrink;
    JSAMPROW rows[kMaxRowsPerRead];
    int rows_per_read;
};
static_assert(std::is_trivially_destructible_v<JpegJob>);

JpegJob& job_of(j_common_ptr c) { return *static_cast<JpegJob*>(c->client_data); }

[[noreturn]] void fail(j_common_ptr c) noexcept {
    JpegJob& job = job_of(c);
    (*c->err->format_message)(c, job.message);
    std::longjmp(job.escape, 1);
}

[[noreturn]] void give_up(j_common_ptr c) noexcept { std::longjmp(job_of(c).escape, 1); }

// Warnings of damage refuse the picture, as an error does; notes that lose nothing do not.
void on_message(j_common_ptr c, int level) noexcept {
    if (level >= 0) return;  // traces
    switch (c->err->msg_code) {
        case JWRN_EXTRANEOUS_DATA:  // bytes between segments, skipped
        case JWRN_JFIF_MAJOR:       // a JFIF version not known
        case JWRN_ADOBE_XFORM:      // an Adobe transform not known (taken as YCbCr)
        case JWRN_NOT_SEQUENTIAL:   // scan parameters a sequential picture ignores
        case JWRN_BOGUS_ICC:        // a colour profile, which is not read
            return;
        default:
            fail(c);
    }
}

void say_nothing(j_common_ptr) noexcept {}

void on_progress(j_common_ptr c) noexcept {
    if (job_of(c).budget->spent(BudgetPoint::JpegProgress)) give_up(c);
}

void init_source(j_decompress_ptr) noexcept {}
void term_source(j_decompress_ptr) noexcept {}

boolean fill_input(j_decompress_ptr d) noexcept {
    JpegJob& job = job_of(reinterpret_cast<j_common_ptr>(d));
    if (job.budget->spent(BudgetPoint::JpegInput)) give_up(reinterpret_cast<j_common_ptr>(d));
    if (job.fed == job.size) WARNMS(d, JWRN_JPEG_EOF);  // damage: leaves through on_message
    const std::size_t piece = std::min(kPiece, job.size - job.fed);
    d->src->next_input_byte = job.data + job.fed;
    d->src->bytes_in_buffer = piece;
    job.fed += piece;
    return TRUE;
}

void skip_input(j_decompress_ptr d, long n) noexcept {
    if (n <= 0) return;
    auto left = static_cast<std::size_t>(n);
    while (left > d->src->bytes_in_buffer) {
        left -= d->src->bytes_in_buffer;
        d->src->bytes_in_buffer = 0;
        fill_input(d);
    }
    d->src->next_input_byte += left;
    d->src->bytes_in_buffer -= left;
}

// The header and the output's size and colours; false when libjpeg failed or the budget ran out.
bool begin(JpegJob& job, PictureSize target) {
    if (setjmp(job.escape)) return false;
    jpeg_create_decompress(&job.info);
    job.info.mem->max_memory_to_use = kMemoryLimit;
    job.source.init_source = init_source;
    job.source.fill_input_buffer = fill_input;
    job.source.skip_input_data = skip_input;
    job.source.resync_to_restart = jpeg_resync_to_restart;
    job.source.term_source = term_source;
    job.info.src = &job.source;
    job.progress.progress_monitor = on_progress;
    job.info.progress = &job.progress;
    jpeg_read_header(&job.info, TRUE);
    const J_COLOR_SPACE space = job.info.jpeg_color_space;
    const int components = job.info.num_components;
    const bool three = (space == JCS_YCbCr || space == JCS_RGB) && components == 3;
    const bool four = (space == JCS_CMYK || space == JCS_YCCK) && components == 4;
    if (!three && !four && !(space == JCS_GRAYSCALE && components == 1)) {
        std::snprintf(job.message, sizeof job.message, "JPEG colour space of %d components not supported", components);
        return false;
    }
    job.cmyk = four;
    job.info.out_color_space = four ? JCS_CMYK : JCS_EXT_RGBA;
    // The smallest scale whose picture still covers the target; the box filter does the rest.
    for (unsigned m = 1; m <= 8; ++m) {
        job.info.scale_num = m;
        job.info.scale_denom = 8;
        jpeg_calc_output_dimensions(&job.info);
        if (job.info.output_width >= static_cast<unsigned>(target.width) &&
            job.info.output_height >= static_cast<unsigned>(target.height))
            break;
    }
    return true;
}

// Adobe's CMYK as the file stores it (inverted, 255 is no ink) to RGB: each of C, M and Y
// darkened by K, as FFmpeg's decoder did.
void cmyk_to_rgba(std::uint8_t* p, unsigned width) noexcept {
    for (unsigned x = 0; x < width; ++x, p += 4) {
        const unsigned k = p[3];
        for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(p[c] * k * 257 >> 16);
        p[3] = 255;
    }
}

// Every row, through the shrink; false when libjpeg failed or the budget ran out.
bool rows(JpegJob& job) {
    if (setjmp(job.escape)) return false;
    jpeg_start_decompress(&job.info);
    while (job.info.output_scanline < job.info.output_height) {
        const JDIMENSION got = jpeg_read_scanlines(&job.info, job.rows, static_cast<JDIMENSION>(job.rows_per_read));
        if (got == 0) {
            std::snprintf(job.message, sizeof job.message, "JPEG decoder gave no rows");
            return false;
        }
        for (JDIMENSION r = 0; r < got; ++r) {
            if (job.cmyk) cmyk_to_rgba(job.rows[r], job.info.output_width);
            if (!job.shrink->push_row(job.rows[r])) return false;  // the budget is spent
        }
    }
    return true;
}

struct Destroy {
    jpeg_decompress_struct& info;
    ~Destroy() { jpeg_destroy_decompress(&info); }
};

}  // namespace

std::expected<DecodedImage, std::string> decode_jpeg_cover(std::span<const std::uint8_t> bytes, PictureSize size,
                                                           int largest_side, CpuBudget& budget) {
    JpegJob job{};
    job.info.err = jpeg_std_error(&job.errors);
    job.errors.error_exit = fail;
    job.errors.emit_message = on_message;
    job.errors.output_message = say_nothing;
    job.info.client_data = &job;
    job.data = bytes.data();
    job.size = bytes.size();
    job.budget = &budget;
    const Destroy destroy{job.info};
    const auto failed = [&]() -> std::expected<DecodedImage, std::string> {
        if (budget.given_up()) return std::unexpected(budget.failure());
        return std::unexpected(std::string("undecodable picture: ") + job.message);
    };

    const PictureSize target = shrunk_size(size.width, size.height, largest_side);
    if (!begin(job, target)) return failed();
    if (job.info.image_width != static_cast<JDIMENSION>(size.width) ||
        job.info.image_height != static_cast<JDIMENSION>(size.height))
        return std::unexpected("undecodable picture: decoded size differs from the header's");
    const PictureSize out{static_cast<int>(job.info.output_width), static_cast<int>(job.info.output_height)};
    BoxShrink shrink(out, target, true, false, budget);
    job.shrink = &shrink;
    job.rows_per_read = std::clamp(job.info.rec_outbuf_height, 1, kMaxRowsPerRead);
    const std::size_t row_bytes = static_cast<std::size_t>(out.width) * 4;
    std::vector<std::uint8_t> buffer(row_bytes * static_cast<std::size_t>(job.rows_per_read));
    for (int r = 0; r < job.rows_per_read; ++r) job.rows[r] = buffer.data() + row_bytes * static_cast<std::size_t>(r);
    if (!rows(job)) return failed();
    return shrink.take();
}

}  // namespace qv::platform
