#pragma once
// Import jobs seen from the application object: starting one, the dropped-files step and the
// poll of the oldest pending job in the per-frame update.

#include <string>
#include <string_view>
#include <vector>

#include "app/state/analysis_state.h"
#include "app/state/app_platform.h"
#include "app/state/import_state.h"
#include "app/state/layout_state.h"
#include "app/state/list_state.h"
#include "app/state/shell_state.h"
#include "app/state/status_line.h"
#include "app/ui/shell_frame.h"

namespace qv {


inline constexpr std::string_view kImportRunning = "曲一覧へ取り込み中…";
inline constexpr std::string_view kImportInterrupted = "取り込み処理が中断されました。";

// Starts a worker on `paths` (nothing for an empty list) and notes it as the youngest job.
void start_import_job(ImportState& imports, StatusLine& status, std::vector<std::string> paths);

// The files and folders dropped on the window in this frame become one import job.
void import_dropped_files(ImportState& imports, StatusLine& status, ShellFrame& frame);

// Applies the result of the oldest job once it has arrived (younger jobs wait their turn), and
// asks for a repaint within 100 ms while any job is pending.
void poll_import_jobs(ImportState& imports, ListState& lists, AnalysisState& analysis, StatusLine& status,
                      ShellState& shell, const LayoutState& layout, const AppPlatform& platform, ShellFrame& frame);

// "曲一覧へ{}曲取り込みました。QUEUEには自動追加していません。読み込み不可：{}件"
std::string import_done_message(std::size_t found, std::size_t errors);

}  // namespace qv
