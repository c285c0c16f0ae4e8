#pragma once
// Everything the streaming side needs to reach a server, in the order of stream-settings.json.

#include <cstdint>
#include <string>

namespace qv {

struct StreamSettings {
    std::string server_type = "Icecast 2";
    std::string server;
    std::uint16_t port = 8000;
    std::string mount = "/stream";
    std::string username = "source";
    std::string password;
    std::uint16_t bitrate = 192;
    std::uint32_t sample_rate = 44100;
    bool stereo = true;
    std::string station_name = "Quorvane";
    std::string genre;
    std::string website;
    bool send_metadata = true;

    StreamSettings clone() const { return *this; }
    bool operator==(const StreamSettings&) const = default;
};

}  // namespace qv
