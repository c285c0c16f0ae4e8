#include "platform/modules/media/ffmpeg_media.h"

#include "platform/modules/media/ffmpeg_handles.h"
#include "platform/modules/media/ffmpeg_log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace qv::platform {
namespace {

std::string av_error_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(err, buf, sizeof buf) < 0) return "error number " + std::to_string(err);
    return buf;
}


struct SwsDeleter {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

std::unexpected<std::string> undecodable(const std::string& why) {
    return std::unexpected("undecodable picture: " + why);
}

std::expected<FramePtr, std::string> decode_frame(std::span<const std::uint8_t> bytes, ImageFormat format,
                                                  int max_side) {
    const AVCodecID id = format == ImageFormat::Png    ? AV_CODEC_ID_PNG
                         : format == ImageFormat::Jpeg ? AV_CODEC_ID_MJPEG
                                                       : AV_CODEC_ID_BMP;
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec) return undecodable(av_error_text(AVERROR_DECODER_NOT_FOUND));
    std::unique_ptr<AVCodecContext, CodecDeleter> ctx(avcodec_alloc_context3(codec));
    if (!ctx) return undecodable(av_error_text(AVERROR(ENOMEM)));
    ctx->thread_count = 1;
    // The decoder itself refuses a frame over the limit (a later frame header of another size, say).
    ctx->max_pixels = static_cast<std::int64_t>(max_side) * max_side;
    // Any damage refuses the picture, rather than showing what could be concealed.
    ctx->err_recognition = AV_EF_EXPLODE;
    if (int err = avcodec_open2(ctx.get(), codec, nullptr); err < 0) return undecodable(av_error_text(err));

    // The decoders read ahead in blocks: the packet carries zeroed padding past the picture.
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    if (!packet || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0)
        return undecodable(av_error_text(AVERROR(ENOMEM)));
    std::memcpy(packet->data, bytes.data(), bytes.size());

    FramePtr frame(av_frame_alloc());
    if (!frame) return undecodable(av_error_text(AVERROR(ENOMEM)));
    if (int err = avcodec_send_packet(ctx.get(), packet.get()); err < 0) return undecodable(av_error_text(err));
    int err = avcodec_receive_frame(ctx.get(), frame.get());
    if (err == AVERROR(EAGAIN)) {
        avcodec_send_packet(ctx.get(), nullptr);
        err = avcodec_receive_frame(ctx.get(), frame.get());
    }
    if (err < 0) return undecodable(av_error_text(err));
    if ((frame->flags & AV_FRAME_FLAG_CORRUPT) || frame->decode_error_flags)
        return undecodable("damaged picture data");
    return frame;
}

std::expected<DecodedImage, std::string> to_rgba(const AVFrame& frame) {
    const auto source = static_cast<AVPixelFormat>(frame.format);
    const int w = frame.width;
    const int h = frame.height;
    // Same size: only the pixel format changes (chroma brought to full resolution).
    std::unique_ptr<SwsContext, SwsDeleter> sws(sws_getContext(w, h, source, w, h, AV_PIX_FMT_RGBA,
                                                               SWS_BILINEAR | SWS_FULL_CHR_H_INT,
                                                               nullptr, nullptr, nullptr));
    if (!sws) {
        const char* name = av_get_pix_fmt_name(source);
        return undecodable(std::string("pixel format ") + (name ? name : "unknown") + " not supported");
    }
    // YUV marked as full range (JPEG's) where the pixel format does not say it.
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(source);
    if (frame.color_range == AVCOL_RANGE_JPEG && desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB)) {
        int *inverse = nullptr, *table = nullptr;
        int source_range = 0, target_range = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(sws.get(), &inverse, &source_range, &table, &target_range, &brightness,
                                     &contrast, &saturation) >= 0)
            sws_setColorspaceDetails(sws.get(), inverse, 1, table, target_range, brightness, contrast, saturation);
    }
    // The scaler writes rows in blocks of up to 16 pixels: it gets rows padded to 16 pixels and
    // a tail, as FFmpeg's own frames have, straight in the result's buffer (a second buffer of
    // this size cost more than the conversion itself); the rows are then moved together.
    const std::size_t row = static_cast<std::size_t>(w) * 4;
    const std::size_t stride = (static_cast<std::size_t>(w) + 15) / 16 * 16 * 4;
    DecodedImage out;
    out.width = w;
    out.height = h;
    out.rgba.resize(stride * static_cast<std::size_t>(h) + 128);
    std::uint8_t* const target[4] = {out.rgba.data(), nullptr, nullptr, nullptr};
    const int target_stride[4] = {static_cast<int>(stride), 0, 0, 0};
    if (sws_scale(sws.get(), frame.data, frame.linesize, 0, h, target, target_stride) != h)
        return undecodable("pixel conversion failed");
    for (std::size_t y = 1; y < static_cast<std::size_t>(h); ++y)
        std::memmove(&out.rgba[row * y], &out.rgba[stride * y], row);
    out.rgba.resize(row * static_cast<std::size_t>(h));
    return out;
}

}  // namespace

std::expected<DecodedImage, std::string> decode_image_with_ffmpeg(std::span<const std::uint8_t> bytes, int max_side) {
    if (bytes.size() > static_cast<std::size_t>(INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return std::unexpected("picture too large");
    auto header = read_image_header(bytes);
    if (!header) return std::unexpected(header.error());
    const auto limit = static_cast<std::uint32_t>(std::max(max_side, 0));
    if (header->width == 0 || header->height == 0 || header->width > limit || header->height > limit)
        return std::unexpected("picture of " + std::to_string(header->width) + " x " + std::to_string(header->height) +
                               " refused (at most " + std::to_string(limit) + " x " + std::to_string(limit) + ")");

    silence_ffmpeg_log();
    auto frame = decode_frame(bytes, header->format, max_side);
    if (!frame) return std::unexpected(frame.error());
    // What was decoded is what the size check saw.
    if (static_cast<std::uint32_t>((*frame)->width) != header->width ||
        static_cast<std::uint32_t>((*frame)->height) != header->height)
        return undecodable("decoded size differs from the header's");
    return to_rgba(**frame);
}

}  // namespace qv::platform
