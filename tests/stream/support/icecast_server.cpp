/*
 * Runs a real Icecast server for a test and measures what a listener gets from it. The constructor
 * makes a folder, has the shell script start the server there and reads back its port and PID;
 * status queries and listening then go through curl. The bytes heard can be passed to
 * find_mp3_format for the header fields, or to decode_mp3 and on to tone_frequency for the pitch.
 */
#include "icecast_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace qv::testing {

namespace {

// Built from the source path, so the script is found whatever the working directory; it lies one
// folder above this one.
const std::string kScript = (std::filesystem::path(__FILE__).parent_path().parent_path() / "icecast-test-server.sh").string();

std::string run_capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace

std::string make_temp_dir(const std::string& stem) {
    const char* base = std::getenv("QV_TEST_TMP");
    std::filesystem::path root = base && *base ? base : "/tmp";
    std::filesystem::create_directories(root);
    // mkdtemp writes the name it picks over the six X's, so tmpl itself becomes the path returned.
    std::string tmpl = (root / (stem + ".XXXXXX")).string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

bool IcecastServer::installed() { return std::system("command -v icecast2 >/dev/null 2>&1") == 0; }

IcecastServer::IcecastServer(const std::string& source_password) {
    dir_ = make_temp_dir("icecast");
    // The password goes through the environment, never onto a command line or into output.
    setenv("ICE_SOURCE_PASSWORD", source_password.c_str(), 1);
    std::istringstream in(run_capture(kScript + " start " + dir_));
    // Later child processes would otherwise inherit the password.
    unsetenv("ICE_SOURCE_PASSWORD");
    int port = 0;
    // Both numbers must parse; otherwise port_ stays 0 and running() is false.
    if (in >> port >> pid_) port_ = static_cast<std::uint16_t>(port);
}

IcecastServer::~IcecastServer() {
    stop();
    // The folder (config, log, what a listener heard) stays only when a test failed.
    std::error_code ec;
    // With an error_code remove_all reports failure instead of throwing, which would end the
    // program in a destructor.
    if (!dir_.empty() && !::testing::Test::HasFailure()) std::filesystem::remove_all(dir_, ec);
}

void IcecastServer::stop() {
    if (!dir_.empty()) (void)std::system((kScript + " stop " + dir_).c_str());
}

std::string IcecastServer::get(const std::string& path) const {
    return run_capture("curl -s -m 3 'http://127.0.0.1:" + std::to_string(port_) + path + "'");
}

std::optional<std::string> IcecastServer::source_field(const std::string& mount, const std::string& field) const {
    // The false turns off exceptions: an empty or broken reply gives a discarded value and ends as
    // nullopt.
    auto doc = nlohmann::json::parse(get("/status-json.xsl"), nullptr, false);
    if (doc.is_discarded() || !doc.contains("icestats") || !doc["icestats"].contains("source")) return std::nullopt;
    auto sources = doc["icestats"]["source"];
    // A source that isn't already in an array is wrapped in one, so the loop below handles both
    // shapes.
    if (!sources.is_array()) sources = nlohmann::json::array({sources});
    for (const auto& s : sources) {
        std::string url = s.value("listenurl", "");
        // The slash is part of the match: mount "live" fits ".../live" but not ".../mylive".
        if (url.size() >= mount.size() + 1 && url.ends_with("/" + mount)) {
            if (!s.contains(field)) return std::nullopt;
            const auto& v = s[field];
            return v.is_string() ? v.get<std::string>() : v.dump();
        }
    }
    return std::nullopt;
}

std::string listen_to(std::uint16_t port, const std::string& mount, double seconds) {
    return run_capture("curl -s -m " + std::to_string(seconds) + " 'http://127.0.0.1:" + std::to_string(port) + "/" +
                       mount + "'");
}

std::optional<Mp3Format> find_mp3_format(const std::string& bytes) {
    static const int kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int rates[] = {44100, 48000, 32000, 0};
    auto header_at = [&](std::size_t i) -> std::optional<std::pair<Mp3Format, std::size_t>> {
        if (i + 4 > bytes.size()) return std::nullopt;
        auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[i + k]); };
        // The mask ignores the lowest bit, which only tells whether a CRC follows, so 0xFA and
        // 0xFB both pass.
        if (b(0) != 0xFF || (b(1) & 0xFE) != 0xFA) return std::nullopt;  // MPEG-1 layer III
        Mp3Format f{b(2) >> 4, (b(2) >> 2) & 3, b(3) >> 6};
        // The zero entries stand for indexes without a usable value; refusing them also keeps the
        // division below from dividing by zero.
        if (kbps[f.bitrate_index] == 0 || rates[f.sample_rate_index] == 0) return std::nullopt;
        // Frame length in bytes, rounded down, plus the padding bit: 192 kbit/s at 44,100 Hz gives
        // 626, or 627 when padded.
        std::size_t length = 144000u * kbps[f.bitrate_index] / rates[f.sample_rate_index] + ((b(2) >> 1) & 1);
        return std::pair{f, length};
    };
    for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
        auto first = header_at(i);
        if (!first) continue;
        // The header pattern can turn up by chance inside other data, so a match counts only if
        // another header with the same bit rate and sample rate starts exactly one frame later.
        auto second = header_at(i + first->second);
        if (second && second->first.bitrate_index == first->first.bitrate_index &&
            second->first.sample_rate_index == first->first.sample_rate_index) {
            return first->first;
        }
    }
    return std::nullopt;
}

std::vector<float> decode_mp3(const std::string& bytes, int sample_rate, const std::string& dir) {
    const std::string in = dir + "/heard.mp3", out = dir + "/heard.f32";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // ffmpeg opens it.
    std::ofstream(in, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const std::string cmd = "ffmpeg -v error -nostdin -y -i '" + in + "' -f f32le -ac 1 -ar " + std::to_string(sample_rate) +
                            " '" + out + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    std::ifstream f(out, std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<float> samples(raw.size() / sizeof(float));
    std::memcpy(samples.data(), raw.data(), samples.size() * sizeof(float));
    return samples;
}

double tone_frequency(const std::vector<float>& samples, int sample_rate) {
    const std::size_t skip = static_cast<std::size_t>(sample_rate / 4);
    // Four quarters make one second, the shortest input measured; at 44,100 Hz that is 44,100
    // samples.
    if (samples.size() < 4 * skip) return 0;
    std::size_t first = 0, last = 0, crossings = 0;
    for (std::size_t i = skip + 1; i < samples.size() - skip; ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    // N crossings span N - 1 periods. At 48,000 Hz, 101 crossings over 4,800 samples give 100 *
    // 48,000 / 4,800 = 1,000 Hz.
    return static_cast<double>(crossings - 1) * sample_rate / static_cast<double>(last - first);
}

}  // namespace qv::testing
