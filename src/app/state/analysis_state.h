#pragma once
// The running analysis batch: its results (none = no batch) and its counts.

#include <cstddef>
#include <optional>

#include "analyze/analysis_worker.h"
#include "common/channel.h"

namespace qv {

struct AnalysisState {
    std::optional<Receiver<AnalysisResult>> analysis_rx;
    std::size_t analysis_total = 0;
    std::size_t analysis_done = 0;
    std::size_t analysis_reused = 0;
    std::size_t analysis_errors = 0;
    bool beat_batch_running = false;
    bool batch_analysis_reserved = false;
};

}  // namespace qv
