/*
 * Converts into the caller's own struct, so concurrent calls share no result.
 */
#include "platform/local_time.h"

namespace qv::platform {

std::optional<std::tm> local_time(std::time_t t) {
    std::tm local{};
    if (!::localtime_r(&t, &local)) return std::nullopt;
    return local;
}

}  // namespace qv::platform
