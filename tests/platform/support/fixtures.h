#pragma once
// Test fixtures made at run time: a scratch folder per test and audio files written by
// the command-line encoders (ffmpeg, lame).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

// A fresh folder under QV_TEST_TMP (or the system's temp folder), removed with its content.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Runs a shell command with its output discarded; true when it exited with 0.
bool run_quiet(const std::string& command);

// Single-quotes a path for the shell.
std::string shell_quote(const std::string& text);

// A source WAV of `seconds` seconds: two different chirps on left and right (or one
// channel when `channels` is 1), 16-bit, at `rate`. Distinct content at every position
// makes an off-by-one in a seek visible.
std::filesystem::path make_source_wav(const ScratchDir& dir, const std::string& name, double seconds,
                                      int channels = 2, int rate = 44'100);

// Encodes `source` with ffmpeg using `codec_args` into `dir/name`; empty on failure.
std::filesystem::path ffmpeg_encode(const ScratchDir& dir, const std::filesystem::path& source,
                                    const std::string& codec_args, const std::string& name);

// Encodes `source` with lame using `lame_args` into `dir/name`; empty on failure.
std::filesystem::path lame_encode(const ScratchDir& dir, const std::filesystem::path& source,
                                  const std::string& lame_args, const std::string& name);

// Raw 32-bit float samples of a file as ffmpeg decodes it (an independent reference).
std::vector<float> ffmpeg_reference(const ScratchDir& dir, const std::filesystem::path& file);

void write_bytes(const std::filesystem::path& path, const std::string& bytes);
std::string read_bytes(const std::filesystem::path& path);

}  // namespace qv::test
