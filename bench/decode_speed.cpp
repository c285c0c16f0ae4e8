// Decode speed per format, as a multiple of real time, plus the time an open takes (the
// open reads every packet to find the true length). Generates its own ~60 s files with
// ffmpeg and lame into a temporary folder.
//
//   decode_speed [seconds]

#include "platform/audio_decoder.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// True only for exit status 0; a tool that is not installed counts as a failure too.
bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1 </dev/null").c_str()) == 0; }

std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Wall-clock time, so waiting for the disk counts as well as decoding.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Format {
    const char* name;
    const char* file;
    std::string command;  // {in} and {out} are replaced
};

// Replaces the first occurrence of each placeholder with a quoted path. The command must contain
// both, because replace throws when find has returned npos.
std::string fill(std::string cmd, const fs::path& in, const fs::path& out) {
    for (auto [key, value] : {std::pair{"{in}", quote(in)}, std::pair{"{out}", quote(out)}}) {
        auto at = cmd.find(key);
        cmd.replace(at, std::string(key).size(), value);
    }
    return cmd;
}

}  // namespace

// Makes one source file, then for each format encodes it, decodes it in two layouts, prints a row
// and deletes the encoded file.
int main(int argc, char** argv) {
    const double secs = argc > 1 ? std::atof(argv[1]) : 60.0;
    std::string pattern = (fs::temp_directory_path() / "decode-speed-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path dir = pattern;
    const fs::path src = dir / "source.wav";
    // Music-like content: a chord with a moving tone and some noise, stereo.
    const std::string expr = "aevalsrc=exprs='0.3*sin(2*PI*(220+200*sin(t))*t)+0.2*sin(2*PI*330*t)+0.05*(random(0)-0.5)|"
                             "0.3*sin(2*PI*(277+150*sin(1.3*t))*t)+0.2*sin(2*PI*440*t)+0.05*(random(1)-0.5)':s=44100:d=" +
                             std::to_string(secs);
    if (!run("ffmpeg -nostdin -y -f lavfi -i \"" + expr + "\" -c:a pcm_s16le " + quote(src))) {
        std::fprintf(stderr, "ffmpeg failed to make the source\n");
        return 1;
    }
    const std::vector<Format> formats = {
        {"MP3 CBR 320", "cbr.mp3", "lame --quiet -b 320 {in} {out}"},
        {"MP3 VBR tag", "vbr.mp3", "lame --quiet -V 2 {in} {out}"},
        {"MP3 VBR no tag", "vbr_notag.mp3", "lame --quiet -V 2 -t {in} {out}"},
        {"FLAC", "lossless.flac", "ffmpeg -nostdin -y -i {in} -c:a flac {out}"},
        {"WAV", "pcm.wav", "ffmpeg -nostdin -y -i {in} -c:a pcm_s16le {out}"},
        {"AIFF", "pcm.aiff", "ffmpeg -nostdin -y -i {in} -c:a pcm_s16be {out}"},
        {"Ogg Vorbis", "vorbis.ogg", "ffmpeg -nostdin -y -i {in} -c:a libvorbis -q:a 5 {out}"},
        {"M4A AAC", "aac.m4a", "ffmpeg -nostdin -y -i {in} -c:a aac -b:a 256k {out}"},
        {"FLAC 48 kHz", "rate48k.flac", "ffmpeg -nostdin -y -i {in} -ar 48000 -c:a flac {out}"},
    };

    std::printf("%.0f s of audio per file; speed = audio seconds decoded per wall-clock second\n", secs);
    std::printf("%-16s %10s %14s %14s %12s\n", "format", "open ms", "stereo 44.1k", "first channel", "seek ms");
    std::vector<float> buf(8'192);
    for (const auto& f : formats) {
        const fs::path out = dir / f.file;
        if (!run(fill(f.command, src, out))) {
            std::printf("%-16s encoder failed\n", f.name);
            continue;
        }
        // speed[0] belongs to the stereo layout and speed[1] to the first-channel one, in the
        // order of the passes.
        double open_ms = 0, speed[2] = {0, 0}, seek_ms = 0;
        bool ok = true;
        for (int pass = 0; pass < 2 && ok; ++pass) {
            const auto layout = pass == 0 ? qv::platform::DecodeLayout::Stereo44100
                                          : qv::platform::DecodeLayout::FirstChannelNative;
            // Best of three, so that a busy machine disturbs the figure less.
            double best = 1e9;
            for (int rep = 0; rep < 3 && ok; ++rep) {
                // Both the opening and the reading are timed from here, so the speed figure
                // includes the cost of the open.
                auto t0 = Clock::now();
                auto d = qv::platform::AudioDecoder::open(out, layout);
                const double opened = seconds_since(t0);
                if (!d) {
                    std::printf("%-16s open failed: %s\n", f.name, d.error().c_str());
                    // Clearing ok ends the pass loop as well and suppresses the table row, since
                    // the failure has already been printed.
                    ok = false;
                    break;
                }
                // The first repetition assigns, because a minimum taken against the initial 0
                // would stay 0. The stereo pass alone supplies this figure.
                if (pass == 0) open_ms = rep == 0 ? opened * 1e3 : std::min(open_ms, opened * 1e3);
                // Counts single values, not frames; the division by the channel count comes below.
                std::size_t total = 0;
                while (std::size_t n = (*d)->read(buf)) total += n;
                const double elapsed = seconds_since(t0);
                // For example, 5,292,000 values in 2 channels are 2,646,000 frames, which at
                // 44,100 per second make 60 s.
                const double audio = static_cast<double>(total / (*d)->channels()) / (*d)->sample_rate();
                // Processing time per second of audio: 0.3 s for 60 s gives 0.005, which the
                // inversion below turns into 200x.
                best = std::min(best, elapsed / audio);
                // Seeks are measured once per format, after elapsed has been taken, so they do not
                // slow the speed figure.
                if (pass == 0 && rep == 0) {
                    auto s0 = Clock::now();
                    // The order forces jumps both ways: from the end of a 60 s file back to 15 s,
                    // on to 45 s and back to 30 s. A read follows each seek, so the figure
                    // includes delivering the first samples there.
                    for (double at : {secs * 0.25, secs * 0.75, secs * 0.5}) {
                        (void)(*d)->seek(qv::TimeSpan::from_secs_f64(at));
                        (void)(*d)->read(buf);
                    }
                    // The mean of the three seeks, in milliseconds.
                    seek_ms = seconds_since(s0) * 1e3 / 3;
                }
            }
            speed[pass] = 1.0 / best;
        }
        if (ok) {
            std::printf("%-16s %10.1f %13.0fx %13.0fx %12.2f\n", f.name, open_ms, speed[0], speed[1], seek_ms);
        }
        // Deleting each encoded file once it is measured keeps the folder from growing with every
        // format.
        fs::remove(out);
    }
    std::error_code ec;
    // With the error_code a failed removal does not throw, and the run still ends with 0.
    fs::remove_all(dir, ec);
    return 0;
}
