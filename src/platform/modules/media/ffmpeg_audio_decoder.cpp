#include "platform/linear_resampler.h"
#include "platform/modules/media/ffmpeg_handles.h"
#include "platform/modules/media/ffmpeg_log.h"
#include "platform/modules/media/ffmpeg_media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace qv::platform {
namespace {

// Only these demuxers may read a file: probing must not let a disguised playlist or an
// exotic container reach other files or URLs. "mov" also covers M4A/MP4.
constexpr const char* kAllowedDemuxers = "mp3,wav,flac,ogg,mov,aiff";

// Decoding restarts this far before a seek target: the first frames after a jump
// (bit reservoir, overlap) are not yet clean.
constexpr double kSeekPrerollSecs = 0.2;

// Consecutive undecodable packets tolerated before the file is treated as ended.
constexpr int kMaxConsecutiveDecodeErrors = 64;

std::string av_error_text(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(err, buf, sizeof buf) < 0) {
        return "Error number " + std::to_string(err);
    }
    return buf;
}

// Demuxers never open anything besides the file we hand them.
int refuse_io_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

struct FileSource {
    int fd = -1;
    std::int64_t size = 0;
    std::int64_t offset = 0;
    int read_errno = 0;  // the first failed read, 0 while none failed

    ~FileSource() {
        if (fd >= 0) ::close(fd);
    }
};

int file_read(void* opaque, std::uint8_t* buf, int size) {
    auto* f = static_cast<FileSource*>(opaque);
    for (;;) {
        ssize_t n = ::pread(f->fd, buf, static_cast<std::size_t>(size), f->offset);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            if (f->read_errno == 0) f->read_errno = errno;
            return AVERROR(errno);
        }
        if (n == 0) return AVERROR_EOF;
        f->offset += n;
        return static_cast<int>(n);
    }
}

std::int64_t file_seek(void* opaque, std::int64_t pos, int whence) {
    auto* f = static_cast<FileSource*>(opaque);
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE: return f->size;
        case SEEK_SET: break;
        case SEEK_CUR: pos += f->offset; break;
        case SEEK_END: pos += f->size; break;
        default: return AVERROR(EINVAL);
    }
    if (pos < 0) return AVERROR(EINVAL);
    f->offset = pos;
    return pos;
}

struct FormatDeleter {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct IoDeleter {
    void operator()(AVIOContext* p) const {
        if (p) av_freep(&p->buffer);
        avio_context_free(&p);
    }
};
struct SwrDeleter {
    void operator()(SwrContext* p) const { swr_free(&p); }
};

class FfmpegDecoder final : public AudioDecoder {
public:
    explicit FfmpegDecoder(DecodeLayout layout) : layout_(layout) {}

    ~FfmpegDecoder() override {
        // The format context reads through the I/O context, which reads through the file.
        format_.reset();
        io_.reset();
        av_channel_layout_uninit(&swr_in_layout_);
    }

    std::expected<void, std::string> init(const std::filesystem::path& path);

    std::optional<TimeSpan> duration() const override { return duration_; }
    std::uint32_t sample_rate() const override {
        return layout_ == DecodeLayout::Stereo44100 ? kMixSampleRate : native_rate_;
    }
    std::uint32_t channels() const override { return layout_ == DecodeLayout::Stereo44100 ? 2 : 1; }

    std::size_t read(std::span<float> out) override;
    std::expected<void, std::string> seek(TimeSpan position) override;
    std::optional<std::string> read_error() const override {
        if (file_.read_errno == 0) return std::nullopt;
        return av_error_text(AVERROR(file_.read_errno));
    }

private:
    std::expected<void, std::string> open_file(const std::filesystem::path& path);
    std::expected<void, std::string> check_tail(const std::filesystem::path& path);
    bool is_ogg() const { return std::strcmp(format_->iformat->name, "ogg") == 0; }
    // Positions the demuxer so that decoding delivers native sample `target` next.
    int seek_native(std::int64_t target);  // 0 or the library's error code
    void reset_position();
    // (Re)creates the I/O and format contexts and picks the audio stream.
    std::expected<void, std::string> open_demuxer(const std::filesystem::path& path);
    struct PacketSpan {
        std::int64_t end_ts = AV_NOPTS_VALUE;  // largest packet end, stream time base
        std::int64_t sum_ts = 0;               // sum of packet durations
        std::int64_t start_trim = 0;           // samples the decoder drops at the start
        std::int64_t end_trim = 0;             // and at the end
        bool complete = false;
    };
    PacketSpan count_packets();
    void set_length(const PacketSpan& span);
    // Decodes the next frame into frame_; false at the end of the stream.
    bool next_frame();
    // Converts `count` samples of frame_ from sample `skip` on and appends them to pending_.
    bool convert_frame(int skip, int count);
    void flush_converter();
    bool configure_converter(const AVFrame* f);
    std::int64_t pts_to_samples(std::int64_t pts) const {
        return av_rescale_q_rnd(pts, stream_->time_base, AVRational{1, static_cast<int>(native_rate_)},
                                static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    }

    DecodeLayout layout_;
    FileSource file_;
    std::unique_ptr<AVIOContext, IoDeleter> io_;
    std::unique_ptr<AVFormatContext, FormatDeleter> format_;
    std::unique_ptr<AVCodecContext, CodecDeleter> codec_;
    std::unique_ptr<AVPacket, PacketDeleter> packet_;
    std::unique_ptr<AVFrame, FrameDeleter> frame_;
    std::unique_ptr<SwrContext, SwrDeleter> swr_;
    AVStream* stream_ = nullptr;

    std::uint32_t native_rate_ = 0;
    std::optional<TimeSpan> duration_;
    std::optional<std::int64_t> total_samples_;  // at the native rate
    std::int64_t next_sample_ = 0;                // native position of the next decoded sample

    // Timestamp (in native samples) of the first sample a fresh decode delivers.
    std::int64_t origin_ = 0;
    bool origin_known_ = false;

    // Converter input format, to notice a change mid-stream.
    int swr_in_rate_ = 0;
    int swr_in_format_ = -1;
    AVChannelLayout swr_in_layout_{};

    std::vector<float> pending_;
    std::size_t pending_pos_ = 0;

    bool frame_ready_ = false;   // frame_ holds a decoded frame not yet converted
    bool demux_done_ = false;    // flush packet sent
    bool decoder_done_ = false;  // decoder drained
    bool converter_flushed_ = false;
    int consecutive_errors_ = 0;
    std::int64_t seek_target_ = -1;  // native sample to start at after a seek, -1 when none
    std::int64_t output_drop_ = 0;   // converted frames still to drop after a seek
};

std::expected<void, std::string> FfmpegDecoder::open_file(const std::filesystem::path& path) {
    // O_NONBLOCK so that a FIFO cannot block the open; only regular files are read.
    file_.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file_.fd < 0) return std::unexpected(av_error_text(AVERROR(errno)));
    struct stat st {};
    if (::fstat(file_.fd, &st) != 0) return std::unexpected(av_error_text(AVERROR(errno)));
    if (S_ISDIR(st.st_mode)) return std::unexpected(av_error_text(AVERROR(EISDIR)));
    if (!S_ISREG(st.st_mode)) return std::unexpected(av_error_text(AVERROR_INVALIDDATA));
    int flags = ::fcntl(file_.fd, F_GETFL);
    if (flags >= 0) ::fcntl(file_.fd, F_SETFL, flags & ~O_NONBLOCK);
    file_.size = st.st_size;
    return {};
}

std::expected<void, std::string> FfmpegDecoder::open_demuxer(const std::filesystem::path& path) {
    format_.reset();
    io_.reset();
    stream_ = nullptr;
    file_.offset = 0;
    constexpr int kIoBufferSize = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    if (!buffer) return std::unexpected(av_error_text(AVERROR(ENOMEM)));
    io_.reset(avio_alloc_context(buffer, kIoBufferSize, 0, &file_, file_read, nullptr, file_seek));
    if (!io_) {
        av_free(buffer);
        return std::unexpected(av_error_text(AVERROR(ENOMEM)));
    }

    AVFormatContext* fmt = avformat_alloc_context();
    if (!fmt) return std::unexpected(av_error_text(AVERROR(ENOMEM)));
    fmt->pb = io_.get();
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt->format_whitelist = av_strdup(kAllowedDemuxers);
    fmt->protocol_whitelist = av_strdup("file");
    fmt->io_open = refuse_io_open;
    // The path only helps the probe (by its extension); all reading goes through our file.
    int err = avformat_open_input(&fmt, path.c_str(), nullptr, nullptr);  // frees fmt on failure
    if (err < 0) {
        // A container outside the allowed list is refused with EINVAL; for the user it is
        // simply not a file we can read.
        if (err == AVERROR(EINVAL)) err = AVERROR_INVALIDDATA;
        return std::unexpected(av_error_text(err));
    }
    format_.reset(fmt);

    // The first audio stream. (The library's own choice wants channel counts that some
    // demuxers only learn while decoding.)
    int index = -1;
    for (unsigned i = 0; i < fmt->nb_streams && index < 0; ++i) {
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) index = static_cast<int>(i);
    }
    if (index < 0) return std::unexpected(av_error_text(AVERROR_STREAM_NOT_FOUND));
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        // Cover art arrives as a video stream; nothing but the chosen audio is read.
        fmt->streams[i]->discard = static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    stream_ = fmt->streams[index];
    return {};
}

std::expected<void, std::string> FfmpegDecoder::init(const std::filesystem::path& path) {
    silence_ffmpeg_log();
    if (auto r = open_file(path); !r) return r;

    if (auto r = open_demuxer(path); !r) return r;
    AVFormatContext* fmt = format_.get();
    const AVCodec* codec = avcodec_find_decoder(stream_->codecpar->codec_id);
    if (!codec) return std::unexpected(av_error_text(AVERROR_DECODER_NOT_FOUND));

    packet_.reset(av_packet_alloc());
    frame_.reset(av_frame_alloc());
    if (!packet_ || !frame_) return std::unexpected(av_error_text(AVERROR(ENOMEM)));

    const PacketSpan span = count_packets();
    if (is_ogg()) {
        // Ogg's seeking goes wrong near the end once its reader has been to the end and
        // back: start it afresh.
        if (auto r = open_demuxer(path); !r) return r;
        fmt = format_.get();
    }
    const int index = stream_->index;

    codec_.reset(avcodec_alloc_context3(codec));
    if (!codec_) return std::unexpected(av_error_text(AVERROR(ENOMEM)));
    int err = avcodec_parameters_to_context(codec_.get(), stream_->codecpar);
    if (err < 0) {
        return std::unexpected(av_error_text(err));
    }
    codec_->pkt_timebase = stream_->time_base;
    codec_->thread_count = 1;
    if ((err = avcodec_open2(codec_.get(), codec, nullptr)) < 0) return std::unexpected(av_error_text(err));

    // The first frame fixes the rate and the time origin; a seek right after the open
    // needs both.
    int last_error = 0;
    bool any_packet = false;
    while (!frame_ready_ && !decoder_done_) {
        int r = av_read_frame(fmt, packet_.get());
        if (r < 0) {
            if (r != AVERROR_EOF) last_error = r;
            avcodec_send_packet(codec_.get(), nullptr);
            demux_done_ = true;
        } else {
            if (packet_->stream_index == index) {
                any_packet = true;
                int s = avcodec_send_packet(codec_.get(), packet_.get());
                if (s < 0 && s != AVERROR(EAGAIN)) last_error = s;
            }
            av_packet_unref(packet_.get());
        }
        int f = avcodec_receive_frame(codec_.get(), frame_.get());
        if (f == 0) {
            frame_ready_ = true;
        } else if (f == AVERROR_EOF) {
            decoder_done_ = true;
        } else if (f != AVERROR(EAGAIN)) {
            last_error = f;
            if (demux_done_) decoder_done_ = true;
        }
    }
    if (!frame_ready_ && any_packet && last_error < 0) {
        // Packets came but not one of them decoded: not audio we can play.
        return std::unexpected(av_error_text(last_error));
    }

    int rate = frame_ready_ ? frame_->sample_rate : stream_->codecpar->sample_rate;
    if (rate <= 0) return std::unexpected(av_error_text(AVERROR_INVALIDDATA));
    native_rate_ = static_cast<std::uint32_t>(rate);
    if (frame_ready_) {
        std::int64_t pts = frame_->pts != AV_NOPTS_VALUE ? frame_->pts : frame_->best_effort_timestamp;
        if (pts != AV_NOPTS_VALUE) {
            origin_ = pts_to_samples(pts);
            origin_known_ = true;
        }
    }

    set_length(span);
    if (total_samples_ && *total_samples_ > 0 && origin_known_) {
        if (auto r = check_tail(path); !r) return r;
    }
    return {};
}

// Packets can promise more than decodes: the cut last frame of a truncated file, the
// encoder padding after the end of an MP4 edit list. Decoding the last half second settles
// it, then decoding starts again from the top.
std::expected<void, std::string> FfmpegDecoder::check_tail(const std::filesystem::path& path) {
    const std::int64_t promised = *total_samples_;
    const std::int64_t from = std::max<std::int64_t>(0, promised - native_rate_ / 2);
    std::optional<std::int64_t> end;
    if (seek_native(from) == 0) {
        while (next_frame()) {
            frame_ready_ = false;
            std::int64_t pts = frame_->pts != AV_NOPTS_VALUE ? frame_->pts : frame_->best_effort_timestamp;
            if (pts != AV_NOPTS_VALUE) {
                std::int64_t frame_end = pts_to_samples(pts) - origin_ + frame_->nb_samples;
                end = std::max(end.value_or(frame_end), frame_end);
            }
            av_frame_unref(frame_.get());
        }
    }
    if (end && *end >= from && *end < promised) {
        total_samples_ = *end;
        const auto n = static_cast<std::uint64_t>(*end);
        duration_ = TimeSpan{n / native_rate_,
                             static_cast<std::uint32_t>(n % native_rate_ * TimeSpan::kNanosPerSec / native_rate_)};
    }
    if (is_ogg()) {
        if (auto r = open_demuxer(path); !r) return r;
        avcodec_flush_buffers(codec_.get());
        reset_position();
        return {};
    }
    if (int err = seek_native(0); err < 0) return std::unexpected(av_error_text(err));
    return {};
}

// Header durations cannot be trusted (VBR MP3 without a tag, truncated files), so the
// length comes from the packets themselves: where the last one ends, less what the decoder
// trims. Reading packets without decoding them is cheap, and it fills the demuxer's seek
// index on the way.
FfmpegDecoder::PacketSpan FfmpegDecoder::count_packets() {
    AVFormatContext* fmt = format_.get();
    PacketSpan span;
    span.complete = true;
    bool any = false;
    for (;;) {
        int r = av_read_frame(fmt, packet_.get());
        if (r < 0) {
            if (r != AVERROR_EOF && !any) span.complete = false;  // a later read error ends the file
            break;
        }
        if (packet_->stream_index == stream_->index && !(packet_->flags & AV_PKT_FLAG_DISCARD)) {
            any = true;
            if (packet_->duration <= 0) span.complete = false;
            span.sum_ts += packet_->duration;
            std::int64_t ts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
            if (ts == AV_NOPTS_VALUE) {
                span.complete = false;
            } else if (span.end_ts == AV_NOPTS_VALUE || ts + packet_->duration > span.end_ts) {
                span.end_ts = ts + packet_->duration;
            }
            std::size_t size = 0;
            const std::uint8_t* skip = av_packet_get_side_data(packet_.get(), AV_PKT_DATA_SKIP_SAMPLES, &size);
            if (skip && size >= 8) {
                std::uint32_t start = 0, end = 0;
                std::memcpy(&start, skip, 4);  // little-endian, as on every target we build for
                std::memcpy(&end, skip + 4, 4);
                span.start_trim += start;
                span.end_trim += end;
            }
        }
        av_packet_unref(packet_.get());
    }
    // Back to the start for decoding.
    int err = avformat_seek_file(fmt, stream_->index, INT64_MIN, INT64_MIN, INT64_MIN, 0);
    if (err < 0) err = av_seek_frame(fmt, stream_->index, INT64_MIN, AVSEEK_FLAG_BACKWARD);
    if (err < 0) {
        avio_seek(fmt->pb, 0, SEEK_SET);
        span.complete = false;
    }
    if (!any) {
        span.end_ts = AV_NOPTS_VALUE;
        span.sum_ts = 0;
    }
    return span;
}

void FfmpegDecoder::set_length(const PacketSpan& span) {
    if (span.complete) {
        std::int64_t samples;
        if (span.end_ts == AV_NOPTS_VALUE) {
            samples = 0;  // no packets at all
        } else if (origin_known_) {
            // From the first sample the decoder delivers to the end of the last packet. Ogg
            // already shortens its last packet by the trim it announces; MP3 does not.
            const bool trim_in_duration = is_ogg();
            samples = pts_to_samples(span.end_ts) - origin_ - (trim_in_duration ? 0 : span.end_trim);
        } else {
            samples = pts_to_samples(span.sum_ts) - span.start_trim - span.end_trim;
        }
        total_samples_ = std::max<std::int64_t>(0, samples);
        const auto n = static_cast<std::uint64_t>(*total_samples_);
        duration_ = TimeSpan{n / native_rate_,
                             static_cast<std::uint32_t>(n % native_rate_ * TimeSpan::kNanosPerSec / native_rate_)};
    } else if (stream_->duration != AV_NOPTS_VALUE && stream_->duration > 0) {
        duration_ = TimeSpan::from_secs_f64(static_cast<double>(stream_->duration) * av_q2d(stream_->time_base));
    }
}

bool FfmpegDecoder::next_frame() {
    if (frame_ready_) return true;
    while (!decoder_done_) {
        int f = avcodec_receive_frame(codec_.get(), frame_.get());
        if (f == 0) {
            consecutive_errors_ = 0;
            frame_ready_ = true;
            return true;
        }
        if (f == AVERROR_EOF) {
            decoder_done_ = true;
            break;
        }
        if (f != AVERROR(EAGAIN)) {
            // A damaged frame: skip it, but a long run of them ends the file.
            if (++consecutive_errors_ > kMaxConsecutiveDecodeErrors || demux_done_) decoder_done_ = true;
            continue;
        }
        if (demux_done_) {
            decoder_done_ = true;
            break;
        }
        int r = av_read_frame(format_.get(), packet_.get());
        if (r < 0) {
            // End of file, or a read error, which also ends the file.
            avcodec_send_packet(codec_.get(), nullptr);
            demux_done_ = true;
            continue;
        }
        if (packet_->stream_index == stream_->index) {
            int s = avcodec_send_packet(codec_.get(), packet_.get());
            if (s < 0 && s != AVERROR(EAGAIN)) {
                if (++consecutive_errors_ > kMaxConsecutiveDecodeErrors) decoder_done_ = true;
            }
        }
        av_packet_unref(packet_.get());
    }
    return false;
}

bool FfmpegDecoder::configure_converter(const AVFrame* f) {
    AVChannelLayout in_layout{};
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || f->ch_layout.nb_channels <= 0) {
        av_channel_layout_default(&in_layout, std::max(1, f->ch_layout.nb_channels));
    } else if (av_channel_layout_copy(&in_layout, &f->ch_layout) < 0) {
        return false;
    }
    const bool stereo = layout_ == DecodeLayout::Stereo44100;
    AVChannelLayout out_layout{};
    av_channel_layout_default(&out_layout, stereo ? 2 : 1);
    const int out_rate = stereo ? static_cast<int>(kMixSampleRate) : f->sample_rate;

    SwrContext* swr = nullptr;
    int err = swr_alloc_set_opts2(&swr, &out_layout, AV_SAMPLE_FMT_FLT, out_rate, &in_layout,
                                  static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    swr_.reset(swr);
    const int in_channels = in_layout.nb_channels;
    if (err >= 0) {
        // Mono goes unchanged to both sides (the default would lower it by 3 dB); the
        // analysis layout keeps the first channel only, nothing mixed in.
        std::vector<double> matrix;
        if (stereo && in_channels == 1) {
            matrix = {1.0, 1.0};
        } else if (!stereo) {
            matrix.assign(static_cast<std::size_t>(in_channels), 0.0);
            matrix[0] = 1.0;
        }
        if (!matrix.empty()) err = swr_set_matrix(swr, matrix.data(), in_channels);
    }
    if (err >= 0) err = swr_init(swr);
    av_channel_layout_uninit(&swr_in_layout_);
    swr_in_layout_ = in_layout;
    swr_in_rate_ = f->sample_rate;
    swr_in_format_ = f->format;
    av_channel_layout_uninit(&out_layout);
    if (err < 0) {
        swr_.reset();
        return false;
    }
    return true;
}

bool FfmpegDecoder::convert_frame(int skip, int count) {
    AVFrame* f = frame_.get();
    bool same = swr_ && f->sample_rate == swr_in_rate_ && f->format == swr_in_format_ &&
                f->ch_layout.nb_channels == swr_in_layout_.nb_channels;
    if (!same) {
        // A format change mid-stream (chained Ogg): drain what the old converter holds.
        if (swr_) flush_converter();
        if (!configure_converter(f)) return false;
    }
    const int channels_out = static_cast<int>(channels());
    const int in_count = count;
    if (in_count <= 0) return true;

    const uint8_t* in[AV_NUM_DATA_POINTERS] = {};
    const int bps = av_get_bytes_per_sample(static_cast<AVSampleFormat>(f->format));
    const int nch = f->ch_layout.nb_channels;
    if (av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format))) {
        if (nch > AV_NUM_DATA_POINTERS) return false;
        for (int c = 0; c < nch; ++c) in[c] = f->extended_data[c] + static_cast<std::ptrdiff_t>(skip) * bps;
    } else {
        in[0] = f->extended_data[0] + static_cast<std::ptrdiff_t>(skip) * bps * nch;
    }

    int capacity = swr_get_out_samples(swr_.get(), in_count);
    if (capacity < 0) return false;
    // Drop what was already read before growing, so the buffer stays small.
    if (pending_pos_ > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_pos_));
        pending_pos_ = 0;
    }
    std::size_t old = pending_.size();
    pending_.resize(old + static_cast<std::size_t>(capacity) * static_cast<std::size_t>(channels_out));
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pending_.data() + old)};
    int n = swr_convert(swr_.get(), out, capacity, in, in_count);
    if (n < 0) n = 0;
    pending_.resize(old + static_cast<std::size_t>(n) * static_cast<std::size_t>(channels_out));
    return true;
}

void FfmpegDecoder::flush_converter() {
    if (!swr_) return;
    const auto channels_out = static_cast<std::size_t>(channels());
    if (pending_pos_ > 0) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_pos_));
        pending_pos_ = 0;
    }
    for (;;) {
        int capacity = swr_get_out_samples(swr_.get(), 0);
        if (capacity <= 0) break;
        std::size_t old = pending_.size();
        pending_.resize(old + static_cast<std::size_t>(capacity) * channels_out);
        uint8_t* out[1] = {reinterpret_cast<uint8_t*>(pending_.data() + old)};
        int n = swr_convert(swr_.get(), out, capacity, nullptr, 0);
        if (n < 0) n = 0;
        pending_.resize(old + static_cast<std::size_t>(n) * channels_out);
        if (n == 0) break;
    }
}

std::size_t FfmpegDecoder::read(std::span<float> out) {
    std::size_t written = 0;
    const std::size_t step = channels();
    // Whole frames only, so left and right never part.
    const std::size_t wanted = out.size() - out.size() % step;
    while (written < wanted) {
        if (output_drop_ > 0 && pending_pos_ < pending_.size()) {
            std::size_t n = std::min(static_cast<std::size_t>(output_drop_) * step, pending_.size() - pending_pos_);
            pending_pos_ += n;
            output_drop_ -= static_cast<std::int64_t>(n / step);
            continue;
        }
        if (pending_pos_ < pending_.size()) {
            std::size_t n = std::min(wanted - written, pending_.size() - pending_pos_);
            for (std::size_t i = 0; i < n; ++i) {
                float v = pending_[pending_pos_ + i];
                out[written + i] = std::isfinite(v) ? v : 0.0f;
            }
            pending_pos_ += n;
            written += n;
            continue;
        }
        pending_.clear();
        pending_pos_ = 0;
        if (converter_flushed_) break;
        if (!next_frame()) {
            flush_converter();
            converter_flushed_ = true;
            continue;
        }
        frame_ready_ = false;
        // Where this frame sits, counted from the first sample of the file.
        std::int64_t start = next_sample_;
        std::int64_t pts = frame_->pts != AV_NOPTS_VALUE ? frame_->pts : frame_->best_effort_timestamp;
        if (pts != AV_NOPTS_VALUE && origin_known_) start = pts_to_samples(pts) - origin_;
        next_sample_ = start + frame_->nb_samples;
        std::int64_t skip = 0;
        if (seek_target_ >= 0) {
            skip = std::max<std::int64_t>(0, seek_target_ - start);
            if (skip < frame_->nb_samples) seek_target_ = -1;
        }
        std::int64_t end = frame_->nb_samples;
        // Encoder padding past the stated end (AAC in MP4) is not part of the track.
        if (total_samples_) end = std::min(end, *total_samples_ - start);
        if (end <= skip) {
            av_frame_unref(frame_.get());
            continue;
        }
        bool ok = convert_frame(static_cast<int>(skip), static_cast<int>(end - skip));
        av_frame_unref(frame_.get());
        if (!ok) {
            decoder_done_ = true;
            converter_flushed_ = true;
        }
    }
    return written;
}

std::expected<void, std::string> FfmpegDecoder::seek(TimeSpan position) {
    const double secs = position.as_secs_f64();
    // Far beyond any file; keeps the timestamp arithmetic clear of overflow.
    constexpr double kFarAway = 1e15;
    const bool far = !(secs * native_rate_ < kFarAway);
    std::int64_t target = far ? static_cast<std::int64_t>(kFarAway) : std::llround(secs * native_rate_);
    std::int64_t drop = 0;
    if (layout_ == DecodeLayout::Stereo44100 && native_rate_ != kMixSampleRate && !far) {
        // Resampled: start the converter on an input sample that falls exactly on an
        // output sample, a little early, and drop output up to the target. The output then
        // keeps the sample grid of a decode from the start.
        const std::int64_t rate = native_rate_;
        const std::int64_t g = std::gcd(rate, std::int64_t{kMixSampleRate});
        const std::int64_t in_step = rate / g, out_step = kMixSampleRate / g;
        const std::int64_t out_target = std::llround(secs * kMixSampleRate);
        constexpr std::int64_t kConverterSettle = 512;  // output samples
        const std::int64_t m = std::max<std::int64_t>(0, out_target - kConverterSettle) / out_step;
        target = m * in_step;
        drop = out_target - m * out_step;
    }
    int err = seek_native(target);
    if (err < 0) return std::unexpected(av_error_text(err));
    output_drop_ = drop;
    return {};
}

void FfmpegDecoder::reset_position() {
    frame_ready_ = false;
    av_frame_unref(frame_.get());
    pending_.clear();
    pending_pos_ = 0;
    swr_.reset();
    consecutive_errors_ = 0;
    output_drop_ = 0;
    seek_target_ = -1;
    next_sample_ = 0;
    demux_done_ = decoder_done_ = converter_flushed_ = false;
}

int FfmpegDecoder::seek_native(std::int64_t target) {
    reset_position();
    if (total_samples_ && target >= *total_samples_) {
        // Clamped to the end: nothing more to deliver.
        demux_done_ = decoder_done_ = converter_flushed_ = true;
        return 0;
    }
    const std::int64_t preroll = std::llround(kSeekPrerollSecs * native_rate_);
    const std::int64_t start_at = target - preroll;
    int err;
    if (start_at <= 0) {
        err = avformat_seek_file(format_.get(), stream_->index, INT64_MIN, INT64_MIN, INT64_MIN, 0);
    } else {
        std::int64_t ts = av_rescale_q(origin_ + start_at, AVRational{1, static_cast<int>(native_rate_)},
                                       stream_->time_base);
        err = avformat_seek_file(format_.get(), stream_->index, INT64_MIN, ts, ts, 0);
        if (err < 0) err = av_seek_frame(format_.get(), stream_->index, ts, AVSEEK_FLAG_BACKWARD);
    }
    if (err < 0) {
        demux_done_ = decoder_done_ = converter_flushed_ = true;
        return err;
    }
    avcodec_flush_buffers(codec_.get());
    seek_target_ = origin_known_ ? target : -1;
    next_sample_ = std::max<std::int64_t>(0, start_at);
    return 0;
}

// The analysis layout: the first channel at its own rate, brought to 11,025 Hz by linear
// interpolation.
class AnalysisDecoder final : public AudioDecoder {
public:
    explicit AnalysisDecoder(std::unique_ptr<FfmpegDecoder> inner)
        : inner_(std::move(inner)), resampler_(inner_->sample_rate(), kAnalysisSampleRate) {
        input_.resize(kChunk);
    }

    std::optional<TimeSpan> duration() const override { return inner_->duration(); }
    std::uint32_t sample_rate() const override { return kAnalysisSampleRate; }
    std::uint32_t channels() const override { return 1; }
    std::optional<std::string> read_error() const override { return inner_->read_error(); }

    std::size_t read(std::span<float> out) override {
        std::size_t written = 0;
        while (written < out.size()) {
            if (pos_ < pending_.size()) {
                const std::size_t n = std::min(out.size() - written, pending_.size() - pos_);
                std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pos_), n, out.begin() + written);
                pos_ += n;
                written += n;
                continue;
            }
            pending_.clear();
            pos_ = 0;
            if (ended_) break;
            const std::size_t got = inner_->read(input_);
            if (got == 0) {
                resampler_.finish(pending_);
                ended_ = true;
            } else {
                resampler_.push(std::span<const float>(input_.data(), got), pending_);
            }
        }
        return written;
    }

    std::expected<void, std::string> seek(TimeSpan position) override {
        if (auto r = inner_->seek(position); !r) return r;
        // The conversion starts afresh at the new position.
        resampler_ = LinearResampler(inner_->sample_rate(), kAnalysisSampleRate);
        pending_.clear();
        pos_ = 0;
        ended_ = false;
        return {};
    }

private:
    static constexpr std::size_t kChunk = 8192;
    std::unique_ptr<FfmpegDecoder> inner_;
    LinearResampler resampler_;
    std::vector<float> input_;
    std::vector<float> pending_;
    std::size_t pos_ = 0;
    bool ended_ = false;
};

}  // namespace

std::expected<std::unique_ptr<AudioDecoder>, std::string> open_ffmpeg_decoder(const std::filesystem::path& path,
                                                                             DecodeLayout layout) {
    const bool analysis = layout == DecodeLayout::FirstChannel11025;
    // Both uses go through the same opening: the same file, demuxer and protocol limits.
    auto decoder = std::make_unique<FfmpegDecoder>(analysis ? DecodeLayout::FirstChannelNative : layout);
    if (auto r = decoder->init(path); !r) return std::unexpected(std::move(r.error()));
    if (analysis) return std::make_unique<AnalysisDecoder>(std::move(decoder));
    return decoder;
}

}  // namespace qv::platform
