#include "analyze/analysis_worker.h"

namespace qv {

std::optional<float> read_tbpm_prior(const std::string&) { return std::nullopt; }

}  // namespace qv
