#pragma once
// FFmpeg writes its messages to stderr by default; the program keeps its own error texts and
// writes no log, so the library's messages go nowhere.

namespace qv::platform {

// Routes FFmpeg's log to nothing; cheap to call before every use of the library.
void silence_ffmpeg_log();

}  // namespace qv::platform
