#pragma once
// Material for analysis tests, made at run time: seeded synthetic rhythms with known beat
// times, written as WAV and encoded by the command-line encoders into the accepted formats.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

struct Rhythm {
    std::vector<float> left;    // samples at `rate`
    std::vector<float> right;   // empty for mono
    std::vector<double> beats;  // the true beat times in seconds
    int rate = 44'100;
};

enum class Pattern {
    Clicks,    // a short click on every beat
    Kicks,     // kick drum on every beat, a faint hi-hat between, a quiet bass line
    Groove,    // kick on 1 and the "and" of 3, snare on 2 and 4, hi-hat eighths: the bar dominates
};

// A rhythm of `seconds` at `bpm`, its first beat at `first_beat` s; `seed` varies the noise,
// the accents and the levels.
Rhythm make_rhythm(Pattern pattern, double bpm, double seconds, std::uint32_t seed, double first_beat = 0.25,
                   int rate = 44'100, bool stereo = true);

// A steady tone with no onsets after its start.
Rhythm make_tone(double hz, double seconds, int rate = 44'100);

// 16-bit PCM WAV.
void write_wav(const std::filesystem::path& path, const Rhythm& r);

// Encodes a WAV into `format` ("wav", "flac", "mp3", "m4a", "ogg"); empty path on failure.
// `extra` goes before the output name (for example tag options).
std::filesystem::path encode_as(const std::filesystem::path& wav, const std::string& format,
                                const std::filesystem::path& out, const std::string& extra = {});

}  // namespace qv::test
