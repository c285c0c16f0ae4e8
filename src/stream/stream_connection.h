#pragma once
// The live MP3 source stream: the status messages, the connection the user interface holds while
// streaming, and the streaming thread that encodes the tap's chunks with LAME and sends them.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/channel.h"
#include "platform/credential_store.h"
#include "stream/stream_settings.h"
#include "stream/stream_tap.h"

struct lame_global_struct;  // LAME's encoder state

namespace qv {

struct StreamStatus {
    enum class Kind { Connected, Stopped, Error, MetadataWarning };
    Kind kind;
    std::string text;  // Error and MetadataWarning only

    static StreamStatus connected() { return {Kind::Connected, {}}; }
    static StreamStatus stopped() { return {Kind::Stopped, {}}; }
    static StreamStatus error(std::string t) { return {Kind::Error, std::move(t)}; }
    static StreamStatus metadata_warning(std::string t) { return {Kind::MetadataWarning, std::move(t)}; }
    bool operator==(const StreamStatus&) const = default;
};

using SharedFlag = std::shared_ptr<std::atomic<bool>>;
// Numbers the title updates of one connection so an older one never overwrites a newer one.
using TitleSequence = std::shared_ptr<std::atomic<std::uint64_t>>;

// The stored password read once more at CONNECT, when the read at start-up could not give it:
// the credential store's thread answers, the streaming thread waits for the answer before it
// connects, and the frame takes the answer to keep a password found for later CONNECTs. One
// read may serve several connections in turn, each waiting on its own stop flag.
class StoredPasswordRead {
public:
    using Result = std::expected<std::optional<std::string>, platform::CredentialError>;

    void answer(Result result);
    // The answer once it has come; never waits.
    std::optional<Result> result() const;
    // Waits for the answer; nothing when `stop` is set first (`wake` makes the wait look).
    std::optional<Result> wait(const std::atomic<bool>& stop) const;
    void wake() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::optional<Result> result_;
};

// Held by the user interface from CONNECT until the stream ends. Ending it sets `stop` first and
// then releases the channel ends in field order; the streaming thread is never waited for.
class StreamConnection {
public:
    StreamConnection(BoundedSender<AudioChunk> chunk_tx, Sender<StreamStatus> status_tx,
                     Receiver<StreamStatus> status_rx, SharedFlag stop, SharedFlag live,
                     std::shared_ptr<const StoredPasswordRead> password_read = nullptr);
    StreamConnection(StreamConnection&& other) noexcept;
    StreamConnection& operator=(StreamConnection&& other) noexcept;
    StreamConnection(const StreamConnection&) = delete;
    StreamConnection& operator=(const StreamConnection&) = delete;
    ~StreamConnection() { end(); }

    // Every status waiting now, in arrival order (never blocks).
    std::vector<StreamStatus> drain_status();

    const Sender<StreamStatus>& status_sender() const { return *status_tx; }
    const TitleSequence& title_sequence() const { return title_sequence_; }

private:
    void end();

    std::optional<BoundedSender<AudioChunk>> chunk_tx;
    std::optional<Sender<StreamStatus>> status_tx;
    std::optional<Receiver<StreamStatus>> status_rx;
    SharedFlag stop;
    SharedFlag live;
    // Woken when the stream ends, so that a thread still waiting for the password ends at once.
    std::shared_ptr<const StoredPasswordRead> password_read;
    TitleSequence title_sequence_;
};

struct StreamThreadContext {
    Sender<StreamStatus> status_tx;
    Receiver<AudioChunk> chunk_rx;
    std::shared_ptr<ChunkPool> chunk_pool;  // where encoded chunks go back to
    StreamSettings settings;  // taken at CONNECT; later edits do not reach a running stream
    SharedFlag stop;
    SharedFlag live;
    // Set when the password is still to come from the credential store; it replaces an empty
    // `settings.password` before the thread connects.
    std::shared_ptr<const StoredPasswordRead> password_read;
};

// What CONNECT creates: the connection to keep and the tap to hand to the engine.
struct StreamStart {
    StreamConnection connection;
    StreamTap tap;
};

// Creates the channels and flags, starts the detached streaming thread with a copy of `settings`
// (and the password read it is to wait for, if any) and returns the connection and the tap. A
// thread that cannot be started stops the program.
StreamStart start_stream(const StreamSettings& settings,
                         std::shared_ptr<const StoredPasswordRead> password_read = nullptr);

// Builds the thread's context and the user interface's parts without starting any thread.
struct StreamParts {
    StreamConnection connection;
    StreamTap tap;
    StreamThreadContext context;
};
StreamParts make_stream_parts(const StreamSettings& settings,
                              std::shared_ptr<const StoredPasswordRead> password_read = nullptr);

// The streaming thread's body: the stored password awaited, encoder set-up, connection, login,
// live loop, flush; sends exactly one final status and leaves `live` false.
void stream_source_thread(StreamThreadContext context) noexcept;

std::vector<float> downmix_to_mono(std::span<const float> interleaved);

// LAME as the stream uses it: constant bit rate, the mix's 44,100 Hz in, the settings' rate,
// bit rate and channel count out, no VBR header.
class Mp3Encoder {
public:
    // Fails with the set-up message the stream ends with.
    static std::expected<Mp3Encoder, std::string> create(const StreamSettings& settings);

    // Encodes one chunk of interleaved stereo (averaged to mono for a mono stream; a trailing odd
    // sample is left out) into `out`, which grows to LAME's worst case for the chunk. Returns the
    // number of bytes written or LAME's negative code.
    int encode(std::span<const float> interleaved, std::vector<unsigned char>& out);
    // Flushes the encoder without padding the stream's end; same result convention.
    int flush(std::vector<unsigned char>& out);

private:
    struct Close {
        void operator()(lame_global_struct* gf) const;
    };
    std::unique_ptr<lame_global_struct, Close> gf_;
    bool stereo_ = true;
};

std::string stream_disconnected_text(const std::string& io_error_text);

std::string encoder_setup_error_name(int code);
std::string encode_error_name(int code);

// Worst-case MP3 output for `samples_per_channel` input samples, never below 16,384 bytes.
std::size_t mp3_buffer_size(std::size_t samples_per_channel);

}  // namespace qv
