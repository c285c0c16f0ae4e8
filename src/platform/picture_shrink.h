#pragma once
// The shrink of a decoded picture to the size it is shown at: a box (area) filter over the rows
// as the decoder hands them out, so that no full-size picture is kept. Each target pixel is the
// mean of the source area it covers, edges by the fraction they cover; colours are weighted by
// alpha, so that no colour bleeds out of a clear part.

#include <cstdint>
#include <vector>

#include "platform/cpu_budget.h"
#include "platform/image_decoder.h"

namespace qv::platform {

struct PictureSize {
    int width = 0;
    int height = 0;
    bool operator==(const PictureSize&) const = default;
};

// The size a `width` x `height` picture is shown at: as it is when both sides are at most
// `largest`, else its larger side `largest` and the other in proportion, rounded up (so never
// smaller than a shrink by a whole factor gives).
PictureSize shrunk_size(int width, int height, int largest);

class BoxShrink {
public:
    // From `source` to `target` (no side larger than the source's); `opaque` rows have alpha 255
    // everywhere (their alpha is not read); `bottom_up` rows come bottom row first. Each row
    // taken is a check of `budget`.
    BoxShrink(PictureSize source, PictureSize target, bool opaque, bool bottom_up, CpuBudget& budget);

    // The next row, source width x 4 bytes of RGBA. False when the budget is spent (the rows
    // stop there) or every row is in.
    bool push_row(const std::uint8_t* rgba) noexcept;
    bool complete() const noexcept { return rows_in_ == source_.height; }
    // The picture once every row is in.
    DecodedImage take();

private:
    struct Column {
        std::uint32_t begin, end;  // source columns wholly inside the target column
        std::uint32_t edge;        // the source column cut by its right side, if `edge_weight`
        std::uint32_t edge_weight; // what of that column falls in this target column; the rest in the next
    };
    void sum_row(const std::uint8_t* rgba) noexcept;
    void add_row(std::uint64_t* into, std::uint64_t weight) noexcept;
    void finish_row() noexcept;

    PictureSize source_, target_;
    bool opaque_, bottom_up_, identity_;
    CpuBudget& budget_;
    std::vector<Column> columns_;
    std::vector<std::uint32_t> row_sums_;  // the row across target columns: 4 a column (alpha-weighted colours, alpha)
    std::vector<std::uint64_t> current_, next_;  // the target row being summed and the one after
    int rows_in_ = 0;
    int rows_out_ = 0;
    DecodedImage out_;
};

}  // namespace qv::platform
