#include "stream/stream_connection.h"

#include <lame/lame.h>

#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "stream/source_protocol.h"

namespace qv {

void StoredPasswordRead::answer(Result result) {
    {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
    }
    changed_.notify_all();
}

std::optional<StoredPasswordRead::Result> StoredPasswordRead::result() const {
    std::lock_guard lock(mutex_);
    return result_;
}

std::optional<StoredPasswordRead::Result> StoredPasswordRead::wait(const std::atomic<bool>& stop) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return result_.has_value() || stop.load(); });
    if (stop.load()) return std::nullopt;
    return result_;
}

void StoredPasswordRead::wake() const {
    // Taking the lock orders the stop flag's store before a waiter's next look at it.
    { std::lock_guard lock(mutex_); }
    changed_.notify_all();
}

StreamConnection::StreamConnection(BoundedSender<AudioChunk> chunk_tx_, Sender<StreamStatus> status_tx_,
                                   Receiver<StreamStatus> status_rx_, SharedFlag stop_, SharedFlag live_,
                                   std::shared_ptr<const StoredPasswordRead> password_read_)
    : chunk_tx(std::move(chunk_tx_)),
      status_tx(std::move(status_tx_)),
      status_rx(std::move(status_rx_)),
      stop(std::move(stop_)),
      live(std::move(live_)),
      password_read(std::move(password_read_)),
      title_sequence_(std::make_shared<std::atomic<std::uint64_t>>(0)) {}

StreamConnection::StreamConnection(StreamConnection&& other) noexcept
    : chunk_tx(std::move(other.chunk_tx)),
      status_tx(std::move(other.status_tx)),
      status_rx(std::move(other.status_rx)),
      stop(std::move(other.stop)),
      live(std::move(other.live)),
      password_read(std::move(other.password_read)),
      title_sequence_(std::move(other.title_sequence_)) {
    other.chunk_tx.reset();
    other.status_tx.reset();
    other.status_rx.reset();
}

StreamConnection& StreamConnection::operator=(StreamConnection&& other) noexcept {
    if (this != &other) {
        end();
        chunk_tx = std::move(other.chunk_tx);
        status_tx = std::move(other.status_tx);
        status_rx = std::move(other.status_rx);
        stop = std::move(other.stop);
        live = std::move(other.live);
        password_read = std::move(other.password_read);
        title_sequence_ = std::move(other.title_sequence_);
        other.chunk_tx.reset();
        other.status_tx.reset();
        other.status_rx.reset();
    }
    return *this;
}

void StreamConnection::end() {
    if (stop) stop->store(true);
    if (password_read) password_read->wake();
    // A title update still on its way belongs to a stream that has ended: it must not land
    // after the next connection's title on the same mount, so it is no longer the newest.
    if (title_sequence_) title_sequence_->fetch_add(1);
    chunk_tx.reset();
    status_tx.reset();
    status_rx.reset();
    stop.reset();
    live.reset();
    password_read.reset();
}

std::vector<StreamStatus> StreamConnection::drain_status() {
    std::vector<StreamStatus> out;
    if (!status_rx) return out;
    while (auto s = status_rx->try_recv()) out.push_back(std::move(*s));
    return out;
}

StreamParts make_stream_parts(const StreamSettings& settings, std::shared_ptr<const StoredPasswordRead> password_read) {
    auto tap_parts = make_stream_tap();
    auto [status_tx, status_rx] = channel<StreamStatus>();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    SharedFlag live = tap_parts.tap.live;
    StreamThreadContext context{status_tx, std::move(tap_parts.receiver), tap_parts.tap.pool, settings.clone(), stop,
                                live, password_read};
    StreamConnection connection(std::move(tap_parts.connection_sender), std::move(status_tx), std::move(status_rx),
                                std::move(stop), std::move(live), std::move(password_read));
    return StreamParts{std::move(connection), std::move(tap_parts.tap), std::move(context)};
}

StreamStart start_stream(const StreamSettings& settings, std::shared_ptr<const StoredPasswordRead> password_read) {
    auto parts = make_stream_parts(settings, std::move(password_read));
    try {
        std::thread(stream_source_thread, std::move(parts.context)).detach();
    } catch (...) {
        std::fputs("streaming thread could not be started\n", stderr);
        std::abort();
    }
    return StreamStart{std::move(parts.connection), std::move(parts.tap)};
}

std::vector<float> downmix_to_mono(std::span<const float> interleaved) {
    std::vector<float> mono(interleaved.size() / 2);
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = (interleaved[2 * i] + interleaved[2 * i + 1]) * 0.5f;
    return mono;
}

std::string stream_disconnected_text(const std::string& /*io_error_text*/) { return "配信接続が切れました"; }

std::string encoder_setup_error_name(int code) {
    switch (code) {
        case -1: return "Generic";
        case -10: return "NoMem";
        case -11: return "BadBRate";
        case -12: return "BadSampleFreq";
        case -13: return "InternalError";
        default: return "Other(" + std::to_string(code) + ")";
    }
}

std::string encode_error_name(int code) {
    switch (code) {
        case -1: return "BufferTooSmall";
        case -2: return "NoMem";
        case -3: return "InvalidState";
        case -4: return "PsychoAcoustic";
        default: return "Other(" + std::to_string(code) + ")";
    }
}

std::size_t mp3_buffer_size(std::size_t samples_per_channel) {
    // LAME's documented worst case: 1.25 × samples + 7,200 bytes.
    std::size_t worst = samples_per_channel + (samples_per_channel + 3) / 4 + 7200;
    return worst < 16384 ? 16384 : worst;
}

namespace {

// The audio thread wakes this thread once `kChunksPerWake` chunks (about 186 ms) wait, so the
// wait outlasts that; a stop request is seen at the latest when it ends, and at once when the
// chunk channel closes (DISCONNECT releases both of its senders).
constexpr auto kChunkWait = std::chrono::milliseconds(250);
// Small enough that one write on a network at a fraction of the stream's rate still ends well
// inside the write time-out: a slow network fills the channel and ends with the delay message,
// only a stalled one runs into the time-out. One wake's 16 chunks encode to about 4.5 kB at 192 kbit/s.
constexpr std::size_t kWriteBatch = 4'096;

// LAME reports oddities (a flush with nothing encoded, say) on stderr; the stream has no log.
void quiet(const char*, va_list) {}

struct Ending {
    bool error = false;
    std::string text;
};
Ending stopped() { return {}; }
Ending failed(std::string text) { return {true, std::move(text)}; }

bool stop_requested(const StreamThreadContext& c) { return c.stop->load(); }

void give_back(const StreamThreadContext& c, AudioChunk chunk) {
    if (c.chunk_pool) return_chunk(*c.chunk_pool, std::move(chunk));
}

// Everything between encoder set-up and the final status; the socket and the encoder are
// released when this returns, before the status is sent.
Ending run_stream(StreamThreadContext& c) {
    if (c.password_read) {
        auto read = c.password_read->wait(*c.stop);
        if (!read) return stopped();
        // Still unreadable or nothing stored: the login goes ahead with the empty password, and
        // a refusal says why it was empty.
        if (read->has_value() && read->value()) c.settings.password = *read->value();
    }
    auto encoder = Mp3Encoder::create(c.settings);
    if (!encoder) return failed(encoder.error());

    auto socket = connect_stream_server(c.settings, true);
    if (!socket) return failed(socket.error());
    // A DISCONNECT that came while connecting ends this attempt before it logs in, so a quick
    // reconnect does not race two logins for one mount.
    if (stop_requested(c)) return stopped();
    if (auto login = source_handshake(*socket, c.settings, c.stop.get()); !login) {
        socket->close();
        // A login cut short by DISCONNECT ends as quietly as one that DISCONNECT came after.
        if (stop_requested(c)) return stopped();
        return failed(login.error());
    }
    if (stop_requested(c)) return stopped();

    while (auto old = c.chunk_rx.try_recv()) give_back(c, std::move(*old));
    c.live->store(true);
    (void)c.status_tx.send(StreamStatus::connected());
    std::vector<unsigned char> out(mp3_buffer_size(0));
    // Encoded bytes of the chunks that were already waiting go out in one write: a write to the
    // socket costs more than encoding a chunk, and the audio output hands over several chunks at once.
    std::vector<unsigned char> unsent;
    unsent.reserve(kWriteBatch);
    auto send_unsent = [&]() -> std::expected<void, std::string> {
        auto w = socket->write_all(std::as_bytes(std::span(unsent)));
        unsent.clear();
        if (!w) return std::unexpected(stream_disconnected_text(w.error().text));
        return {};
    };

    for (;;) {
        if (stop_requested(c)) break;
        auto chunk = c.chunk_rx.recv_timeout(kChunkWait);
        if (!chunk) {
            if (chunk.error() == RecvError::Timeout) continue;
            break;  // every sender is gone
        }
        if (!c.live->load()) return failed("配信が遅延しました。回線を確認して再接続してください");

        const int written = encoder->encode(*chunk, out);
        give_back(c, std::move(*chunk));
        if (written < 0) return failed("MP3変換エラー: " + encode_error_name(written));
        unsent.insert(unsent.end(), out.begin(), out.begin() + written);
        if (c.chunk_rx.pending() > 0 && unsent.size() < kWriteBatch) continue;
        if (auto w = send_unsent(); !w) return failed(w.error());
    }
    if (!unsent.empty()) {
        if (auto w = send_unsent(); !w) return failed(w.error());
    }

    const int flushed = encoder->flush(out);
    if (flushed < 0) return failed(encode_error_name(flushed));
    auto w = socket->write_all(std::as_bytes(std::span(out.data(), static_cast<std::size_t>(flushed))));
    if (!w) return failed(w.error().text);
    return stopped();
}

}  // namespace

void Mp3Encoder::Close::operator()(lame_global_struct* gf) const { lame_close(gf); }

std::expected<Mp3Encoder, std::string> Mp3Encoder::create(const StreamSettings& s) {
    Mp3Encoder enc;
    enc.gf_.reset(lame_init());
    if (!enc.gf_) return std::unexpected("MP3エンコーダーを作成できません");
    enc.stereo_ = s.stereo;
    lame_global_flags* gf = enc.gf_.get();
    lame_set_errorf(gf, quiet);
    lame_set_debugf(gf, quiet);
    lame_set_msgf(gf, quiet);
    if (int rc = lame_set_num_channels(gf, s.stereo ? 2 : 1); rc < 0) return std::unexpected(encoder_setup_error_name(rc));
    if (int rc = lame_set_in_samplerate(gf, 44100); rc < 0) return std::unexpected(encoder_setup_error_name(rc));
    const int out_rate = s.sample_rate > static_cast<std::uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(s.sample_rate);
    if (int rc = lame_set_out_samplerate(gf, out_rate); rc < 0) return std::unexpected(encoder_setup_error_name(rc));
    switch (s.bitrate) {
        case 128: case 160: case 192: case 256: case 320: break;
        default: return std::unexpected("非対応ビットレート");
    }
    if (int rc = lame_set_brate(gf, s.bitrate); rc < 0) return std::unexpected(encoder_setup_error_name(rc));
    if (int rc = lame_set_bWriteVbrTag(gf, 0); rc < 0) return std::unexpected(encoder_setup_error_name(rc));
    if (int rc = lame_init_params(gf); rc < 0) return std::unexpected("MP3初期化失敗: " + encoder_setup_error_name(rc));
    return enc;
}

int Mp3Encoder::encode(std::span<const float> interleaved, std::vector<unsigned char>& out) {
    const std::size_t frames = interleaved.size() / 2;
    if (out.size() < mp3_buffer_size(frames)) out.resize(mp3_buffer_size(frames));
    if (stereo_) {
        return lame_encode_buffer_interleaved_ieee_float(gf_.get(), interleaved.data(), static_cast<int>(frames), out.data(),
                                                         static_cast<int>(out.size()));
    }
    auto mono = downmix_to_mono(interleaved);
    return lame_encode_buffer_ieee_float(gf_.get(), mono.data(), nullptr, static_cast<int>(mono.size()), out.data(),
                                         static_cast<int>(out.size()));
}

int Mp3Encoder::flush(std::vector<unsigned char>& out) {
    if (out.size() < mp3_buffer_size(0)) out.resize(mp3_buffer_size(0));
    return lame_encode_flush_nogap(gf_.get(), out.data(), static_cast<int>(out.size()));
}

void stream_source_thread(StreamThreadContext context) noexcept {
    Ending ending;
    try {
        ending = run_stream(context);
    } catch (...) {
        // Only an allocation can fail here; the stream cannot go on either way.
        ending = failed(stream_disconnected_text({}));
    }
    try {
        (void)context.status_tx.send(ending.error ? StreamStatus::error(std::move(ending.text)) : StreamStatus::stopped());
    } catch (...) {
    }
    context.live->store(false);
}

}  // namespace qv
