#pragma once
// Pending import jobs and the error lines of imports and analyses.

#include <deque>
#include <string>
#include <vector>

#include "common/channel.h"
#include "library/import_worker.h"

namespace qv {

struct ImportState {
    // The receivers of the pending jobs, oldest first (their error lines go into `import_errors`).
    std::deque<Receiver<ImportResult>> import_jobs;
    std::vector<std::string> import_errors;  // "path: message" lines of imports and analyses
};

}  // namespace qv
