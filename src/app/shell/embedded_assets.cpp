/*
 * Places two PNG files in the program's read-only data with assembler directives and hands them
 * out as byte spans. Labels around each picture mark its range, so no size is stored and the spans
 * stay valid for the whole run.
 */
#include "app/shell/embedded_assets.h"

// The bytes come straight from the committed files at assembly time.
asm(R"(
    .section .rodata
    .balign 16
    .globl qv_icon_png_begin
    .globl qv_icon_png_end
    .globl qv_skin_png_begin
    .globl qv_skin_png_end
    .hidden qv_icon_png_begin
    .hidden qv_icon_png_end
    .hidden qv_skin_png_begin
    .hidden qv_skin_png_end
qv_icon_png_begin:
    .incbin ")" QV_ASSETS_DIR R"(/icon.png"
qv_icon_png_end:
    .balign 16
qv_skin_png_begin:
    .incbin ")" QV_ASSETS_DIR R"(/skin.png"
qv_skin_png_end:
    .previous
)");

extern "C" {
extern const std::uint8_t qv_icon_png_begin[];
// Stands ahead of the alignment padding, so the padding isn't counted.
extern const std::uint8_t qv_icon_png_end[];
extern const std::uint8_t qv_skin_png_begin[];
extern const std::uint8_t qv_skin_png_end[];
}

namespace qv {

std::span<const std::uint8_t> icon_png() { return {qv_icon_png_begin, qv_icon_png_end}; }
std::span<const std::uint8_t> skin_png() { return {qv_skin_png_begin, qv_skin_png_end}; }

}  // namespace qv
