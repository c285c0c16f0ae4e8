#pragma once
// The library and the QUEUE of the previous run, brought back when the application object is built.

namespace qv {

class AppState;

// Reads music-library.json and rebuilds the tracks from their files (tags read again); a track
// whose file is gone comes back as it was stored, flagged missing. Records the snapshot of the
// restored lists in every outcome, so nothing is written until they change; an unreadable file
// is reported, left as it is, and kept aside under another name before the first write replaces it.
void restore_music_library(AppState& app);

}  // namespace qv
