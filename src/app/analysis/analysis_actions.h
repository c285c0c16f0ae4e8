#pragma once
// Analysis batches on the application object: starting the waveform batch when tracks were
// added, the BPM / beat batch request, and the per-frame step that applies the results of the
// running batch to the library.

#include <string>

#include "app/state/analysis_state.h"
#include "app/state/app_platform.h"
#include "app/state/import_state.h"
#include "app/state/layout_state.h"
#include "app/state/list_state.h"
#include "app/state/status_line.h"

namespace qv {


// The analysis-cache folder: the one chosen in the layout settings, else "AnalysisCache"
// next to the program.
std::string resolve_analysis_cache_dir(const LayoutState& layout, const AppPlatform& platform);

// When no batch runs: a waveform batch over the present library tracks that lack a waveform
// or a duration, in library order; nothing when there is none. The status line stays.
void start_waveform_batch(AnalysisState& analysis, const ListState& lists, const LayoutState& layout,
                          const AppPlatform& platform);

// The BPM / beat batch over the whole library, or its reservation while a waveform batch
// runs.
void schedule_batch_analysis(AnalysisState& analysis, const ListState& lists, StatusLine& status,
                             const LayoutState& layout, const AppPlatform& platform);

// Takes every waiting result of the running batch and applies it, ends the batch when its
// channel has closed and starts a reserved beat batch. True while a batch is still pending.
bool drain_analysis_results(AnalysisState& analysis, ListState& lists, ImportState& imports, StatusLine& status,
                            const LayoutState& layout, const AppPlatform& platform);

}  // namespace qv
