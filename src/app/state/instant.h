#pragma once
// The interface's clock readings.

#include <chrono>

namespace qv {

using Instant = std::chrono::steady_clock::time_point;

}  // namespace qv
