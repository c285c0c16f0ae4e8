/*
 * Gives the platform tests a temporary directory, audio files made by command-line tools, and
 * whole-file reads and writes. A test usually makes a WAV, encodes it with ffmpeg or LAME, and has
 * ffmpeg decode the result to floats for comparison. Paths are made inside a ScratchDir, so they
 * are valid only while it lives. A failed command gives an empty path or an empty vector, which
 * the caller has to check.
 */
#include "platform/support/fixtures.h"
#include "support/shell.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace qv::test {

ScratchDir::ScratchDir() {
    const char* root = std::getenv("QV_TEST_TMP");
    // A variable set to an empty string counts as unset.
    std::filesystem::path base = root && *root ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(base);
    std::string pattern = (base / "platform-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the string must be writable and
    // holds the real path afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed in " + base.string());
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    // The error_code form reports failure without throwing a filesystem error, which would end the
    // program if it left a destructor.
    std::filesystem::remove_all(path_, ec);
}

std::string shell_quote(const std::string& text) { return testing::shell_quote(text); }

bool run_quiet(const std::string& command) { return testing::run_quiet(command); }

std::filesystem::path make_source_wav(const ScratchDir& dir, const std::string& name, double seconds, int channels,
                                      int rate) {
    auto out = dir / name;
    std::ostringstream expr;
    // Rising chirps, a little below full scale so that lossy encoders do not clip.
    expr << "aevalsrc=exprs='0.5*sin(2*PI*(220+400*t)*t)";
    // The second channel has its own pitch, level and phase, so swapped or mixed channels can be
    // told apart.
    if (channels == 2) expr << "|0.4*sin(2*PI*(330+250*t)*t+1)";
    expr << "':s=" << rate << ":d=" << seconds;
    std::string cmd = "ffmpeg -nostdin -y -f lavfi -i " + shell_quote(expr.str()) + " -c:a pcm_s16le " +
                      shell_quote(out.string());
    return run_quiet(cmd) ? out : std::filesystem::path{};
}

std::filesystem::path ffmpeg_encode(const ScratchDir& dir, const std::filesystem::path& source,
                                    const std::string& codec_args, const std::string& name) {
    auto out = dir / name;
    // codec_args goes in unquoted so that the shell splits it into separate options; the paths are
    // quoted.
    std::string cmd = "ffmpeg -nostdin -y -i " + shell_quote(source.string()) + " " + codec_args +
                      " -map_metadata -1 " + shell_quote(out.string());
    return run_quiet(cmd) ? out : std::filesystem::path{};
}

std::filesystem::path lame_encode(const ScratchDir& dir, const std::filesystem::path& source,
                                  const std::string& lame_args, const std::string& name) {
    auto out = dir / name;
    std::string cmd = "lame --quiet " + lame_args + " " + shell_quote(source.string()) + " " + shell_quote(out.string());
    return run_quiet(cmd) ? out : std::filesystem::path{};
}

std::vector<float> ffmpeg_reference(const ScratchDir& dir, const std::filesystem::path& file) {
    auto raw = dir / (file.filename().string() + ".f32");
    std::string cmd = "ffmpeg -nostdin -y -i " + shell_quote(file.string()) + " -f f32le -c:a pcm_f32le " +
                      shell_quote(raw.string());
    if (!run_quiet(cmd)) return {};
    std::string bytes = read_bytes(raw);
    // Whole samples only: 10 bytes give 2 floats and the last 2 bytes are dropped.
    std::vector<float> out(bytes.size() / sizeof(float));
    std::copy(bytes.data(), bytes.data() + out.size() * sizeof(float), reinterpret_cast<char*>(out.data()));
    return out;
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_bytes(const std::filesystem::path& path) {
    // One read rather than byte by byte: recorded output can be large.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream all;
    // A file that cannot be opened inserts nothing, so the result is an empty string, the same as
    // for an empty file.
    all << f.rdbuf();
    return std::move(all).str();
}

}  // namespace qv::test
