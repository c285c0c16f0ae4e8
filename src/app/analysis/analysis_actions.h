#pragma once
// Analysis batches on the application object: starting the waveform batch when tracks were
// added, the BPM / beat batch request, and the per-frame step that applies the results of the
// running batch to the library.

#include <string>

namespace qv {

class AppState;

// The analysis-cache folder: the one chosen in the layout settings, else "AnalysisCache"
// next to the program.
std::string resolve_analysis_cache_dir(const AppState& app);

// When no batch runs: a waveform batch over the present library tracks that lack a waveform
// or a duration, in library order; nothing when there is none. The status line stays.
void start_waveform_batch(AppState& app);

// The BPM / beat batch over the whole library, or its reservation while a waveform batch
// runs.
void schedule_batch_analysis(AppState& app);

// Takes every waiting result of the running batch and applies it, ends the batch when its
// channel has closed and starts a reserved beat batch. True while a batch is still pending.
bool drain_analysis_results(AppState& app);

}  // namespace qv
