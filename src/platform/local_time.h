#pragma once
// The local date and time, through the system's thread-safe conversion.

#include <ctime>
#include <optional>

namespace qv::platform {

// `t` as local date and time; none when the system cannot convert it.
std::optional<std::tm> local_time(std::time_t t);

}  // namespace qv::platform
