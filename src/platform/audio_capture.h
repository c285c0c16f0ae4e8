#pragma once
// Audio capture over SDL2: input devices by name, a device's default configuration, and a
// capture stream that calls back with blocks of samples in the device's format.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace qv::platform {

enum class SampleFormat { F32, I32, I16, U16 };

struct CaptureConfig {
    std::uint32_t sample_rate = 0;  // never 0 once a device is opened: a safe fallback replaces it
    std::uint16_t channels = 0;     // never 0 once a device is opened
    SampleFormat format = SampleFormat::F32;
};

// One block of interleaved samples in the device's own format.
using CaptureBlock = std::variant<std::span<const float>, std::span<const std::int32_t>,
                                  std::span<const std::int16_t>, std::span<const std::uint16_t>>;

struct CaptureCallbacks {
    std::function<void(const CaptureBlock&)> on_data;   // on the capture thread
    std::function<void(const std::string&)> on_error;   // once, when a running stream fails
};

class CaptureStream {
public:
    virtual ~CaptureStream() = default;  // stops capture; no callback runs after it returns
    virtual const CaptureConfig& config() const = 0;
};

// Names of the input devices in enumeration order; unreadable names are left out.
std::expected<std::vector<std::string>, std::string> list_input_devices();

// Opens `device_name` (empty: the default input device) with its default configuration.
// On failure: whether no such device exists, else SDL's text.
struct CaptureOpenError {
    bool no_device = false;
    std::string text;
};
std::expected<std::unique_ptr<CaptureStream>, CaptureOpenError> open_capture(const std::string& device_name,
                                                                             CaptureCallbacks callbacks);

}  // namespace qv::platform
