#pragma once
// Pieces shared by the SDL audio layers.

namespace qv::platform {

// Sets flush-to-zero and denormals-are-zero for the calling thread. Audio callbacks call it:
// long stretches of silence otherwise leave subnormal numbers in smoothing state, which
// makes the per-sample arithmetic several times slower.
void enable_flush_to_zero() noexcept;

}  // namespace qv::platform
