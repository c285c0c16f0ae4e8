#include "analyze/analysis_worker.h"
#include "beats/beat_tracking.h"
#include "platform/id3_tag.h"

namespace qv {

std::optional<float> read_tbpm_prior(const std::string& path) {
    static constexpr std::string_view kTbpm[] = {"TBPM"};
    auto tag = platform::read_id3_tag(path, {kTbpm, false});
    if (!tag) return std::nullopt;
    // Only the first TBPM frame counts, even when it holds no text.
    for (const auto& frame : tag->frames)
        if (frame.id == "TBPM") return frame.text ? tbpm_prior_from_text(*frame.text) : std::nullopt;
    return std::nullopt;
}

}  // namespace qv
