#pragma once
// A throw-away Icecast 2 on 127.0.0.1 for one test, started and stopped through the script next to
// the tests (which stops only the PID it started), plus a listener and the MP3 checks.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qv::testing {

// A fresh folder under QV_TEST_TMP (or /tmp).
std::string make_temp_dir(const std::string& stem);

class IcecastServer {
public:
    static bool installed();
    // Starts a server with `source_password`; check `running()` afterwards.
    explicit IcecastServer(const std::string& source_password);
    ~IcecastServer();
    IcecastServer(const IcecastServer&) = delete;
    IcecastServer& operator=(const IcecastServer&) = delete;

    bool running() const { return port_ != 0; }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string& dir() const { return dir_; }
    void stop();

    // The body of an HTTP GET on the server (curl), empty on failure.
    std::string get(const std::string& path) const;
    // The sources in /status-json.xsl keyed by mount name without the slash, as JSON texts.
    std::optional<std::string> source_field(const std::string& mount, const std::string& field) const;

private:
    std::string dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = 0;
};

// Listens to `mount` for `seconds` with curl; the bytes received.
std::string listen_to(std::uint16_t port, const std::string& mount, double seconds);

struct Mp3Format {
    int bitrate_index = -1;  // 192 kbit/s -> 11
    int sample_rate_index = -1;  // 44,100 -> 0, 48,000 -> 1
    int mode = -1;  // 1 joint stereo, 3 mono
};
// The format of the first MPEG-1 layer III frame followed by a second valid one.
std::optional<Mp3Format> find_mp3_format(const std::string& bytes);

// Decodes MP3 bytes to mono float at `sample_rate` with ffmpeg.
std::vector<float> decode_mp3(const std::string& bytes, int sample_rate, const std::string& dir);

// The frequency of a steady tone, from its rising zero crossings (the first and last quarter
// second are left out).
double tone_frequency(const std::vector<float>& samples, int sample_rate);

}  // namespace qv::testing
