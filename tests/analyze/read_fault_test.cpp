// Faults of the file system under a real decoder: this executable puts its own pread in front
// of the C library's, so that reads of one chosen file fail (as when a disk or a network share
// goes away) or change the file, from a chosen offset on.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <string>

#include "analyze/analysis_cache.h"
#include "analyze/analysis_worker.h"
#include "analyze/support/synth.h"
#include "support/temp_dir.h"

namespace {

enum class Fault { None, ReadError, Touch };

std::atomic<Fault> g_fault{Fault::None};
std::atomic<ino_t> g_inode{0};
std::atomic<off_t> g_from{0};
std::atomic<bool> g_touched{false};
std::string g_path;

}  // namespace

extern "C" ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    const Fault fault = g_fault.load();
    if (fault != Fault::None && offset >= g_from.load()) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && st.st_ino == g_inode.load()) {
            if (fault == Fault::ReadError) {
                errno = EIO;
                return -1;
            }
            if (!g_touched.exchange(true)) {
                // Another program rewrites the file's time while it is being decoded.
                struct timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 5, 0}};
                ::utimensat(AT_FDCWD, g_path.c_str(), times, 0);
            }
        }
    }
    return static_cast<ssize_t>(::syscall(SYS_pread64, fd, buf, count, offset));
}

namespace qv {
namespace {

namespace fs = std::filesystem;

class ReadFault : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testing::fresh_temp_dir("fault");
        const auto wav = dir_ / "src.wav";
        test::write_wav(wav, test::make_rhythm(test::Pattern::Kicks, 120.0, 20.0, 3));
        file_ = test::encode_as(wav, "mp3", dir_ / "song.mp3");
        ASSERT_FALSE(file_.empty());
        struct stat st {};
        ASSERT_EQ(::stat(file_.c_str(), &st), 0);
        g_inode = st.st_ino;
        g_from = st.st_size / 2;
        g_path = file_.string();
        g_touched = false;
        cache_ = (dir_ / "cache").string();
    }
    void TearDown() override { g_fault = Fault::None; }

    fs::path dir_, file_;
    std::string cache_;
};

TEST_F(ReadFault, ReadErrorMidFileFailsTheJobAndCachesNothing) {
    g_fault = Fault::ReadError;
    const AnalysisResult r = analyze_track(file_.string(), cache_, true);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, "Input/output error");
    EXPECT_TRUE(r.waveform.empty());
    EXPECT_FALSE(r.beat_map);
    EXPECT_FALSE(fs::exists(cache_));

    // The disk is back: the next analysis is whole and is cached.
    g_fault = Fault::None;
    const AnalysisResult ok = analyze_track(file_.string(), cache_, true);
    EXPECT_FALSE(ok.error);
    EXPECT_EQ(ok.waveform.size(), 640u);
    EXPECT_TRUE(ok.beat_map);
    EXPECT_TRUE(fs::exists(fs::path(cache_) / analysis_cache_file_name(fs::canonical(file_).string())));
}

TEST_F(ReadFault, FileChangedWhileDecodingIsReportedAndNotCached) {
    g_fault = Fault::Touch;
    const AnalysisResult r = analyze_track(file_.string(), cache_, false);
    EXPECT_TRUE(g_touched.load());
    EXPECT_EQ(r.error, "解析中に音楽ファイルが変更されました。再解析してください。");
    EXPECT_TRUE(r.waveform.empty());
    EXPECT_FALSE(fs::exists(cache_));
}

}  // namespace
}  // namespace qv
