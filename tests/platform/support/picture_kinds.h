#pragma once
// One small picture of every kind the cover decoder meets, by name: PNG colour types and depths
// (interlaced too), BMP depths, header sizes, palettes, colour masks and runs, and JPEG colour
// spaces, samplings and codings. The tests hold the colours each must decode to.

#include <string>
#include <vector>

#include "platform/support/fixtures.h"
#include "platform/support/picture_bytes.h"

namespace qv::test {

struct NamedPicture {
    std::string name;
    Bytes bytes;
};

// 3 x 2, every pixel different: a reversed picture, swapped channels or a lost alpha show.
extern const std::vector<Rgba> kSixColours;

std::vector<NamedPicture> png_kinds();
std::vector<NamedPicture> bmp_kinds();

// 32 x 16 JPEGs of eight 8 x 8 blocks of plain colour, made by cjpeg and ffmpeg in `dir`, and
// the CMYK and YCCK files kept with the tests (no tool here writes those).
constexpr int kJpegWidth = 32, kJpegHeight = 16;
Rgba jpeg_block_colour(int x, int y);
std::vector<NamedPicture> jpeg_kinds(const ScratchDir& dir);

// The folder of the picture files kept with the tests: the hostile examples and the CMYK JPEGs.
std::filesystem::path test_pictures();

}  // namespace qv::test
