#include "platform/app_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv::platform {
namespace {

namespace fs = std::filesystem;

fs::path fresh_dir() {
    const char* base = std::getenv("QV_TEST_TMP");
    fs::path root = base ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(root);
    std::string templ = (root / "files-XXXXXX").string();
    char* made = ::mkdtemp(templ.data());
    EXPECT_NE(made, nullptr);
    return fs::path(templ);
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(AppFiles, FilesGoNextToTheExecutable) {
    auto dir = executable_dir();
    ASSERT_TRUE(dir.has_value());
    EXPECT_TRUE(fs::exists(fs::path(*dir) / "platform_app_files_test"));
    EXPECT_EQ(path_next_to_executable("music-library.json"), *dir + "/music-library.json");
    EXPECT_EQ(path_in_dir(std::nullopt, "layout-settings.json"), "layout-settings.json");
    EXPECT_EQ(path_in_dir(std::string(), "layout-settings.json"), "layout-settings.json");
}

TEST(AppFiles, TemporaryNameReplacesTheExtension) {
    EXPECT_EQ(temporary_path_for("/opt/qv/music-library.json"), "/opt/qv/music-library.json.tmp");
    EXPECT_EQ(temporary_path_for("stream-settings.json"), "stream-settings.json.tmp");
    EXPECT_EQ(temporary_path_for("/a.b/layout"), "/a.b/layout.json.tmp");
}

TEST(AppFiles, WriteAndReplace) {
    fs::path d = fresh_dir();
    std::string target = (d / "x.json").string();
    std::string tmp = temporary_path_for(target);
    for (bool flush : {false, true}) {
        std::string content = flush ? "second" : "first";
        ASSERT_TRUE(write_file(tmp, content, flush));
        ASSERT_TRUE(replace_file(tmp, target, flush));
        EXPECT_EQ(slurp(target), content);
        EXPECT_FALSE(fs::exists(tmp));
    }
    auto back = read_file(target, 1024);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "second");
}

TEST(AppFiles, FailuresGiveTheSystemText) {
    fs::path d = fresh_dir();
    // A folder where the temporary file should be: the write fails.
    fs::create_directory(d / "a.json.tmp");
    auto w = write_file((d / "a.json.tmp").string(), "x", true);
    ASSERT_FALSE(w);
    EXPECT_NE(w.error().find("Is a directory"), std::string::npos) << w.error();
    // A non-empty folder where the file should be: the rename fails, the temporary file goes
    // and the folder stays.
    fs::create_directories(d / "b.json" / "inner");
    ASSERT_TRUE(write_file((d / "b.json.tmp").string(), "x", false));
    auto m = replace_file((d / "b.json.tmp").string(), (d / "b.json").string(), true);
    ASSERT_FALSE(m);
    EXPECT_FALSE(fs::exists(d / "b.json.tmp"));
    EXPECT_TRUE(fs::exists(d / "b.json" / "inner"));
    // A file where a folder should be.
    std::ofstream(d / "plain") << "x";
    EXPECT_FALSE(write_file((d / "plain" / "c.json").string(), "x", false));

    auto missing = read_file((d / "none.json").string(), 1024);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().not_found);
    auto folder = read_file((d / "b.json").string(), 1024);
    ASSERT_FALSE(folder);
    EXPECT_FALSE(folder.error().not_found);
    ASSERT_TRUE(write_file((d / "big").string(), std::string(2048, 'x'), false));
    EXPECT_FALSE(read_file((d / "big").string(), 1024));
}

TEST(AppFiles, SaveThroughATemporaryFile) {
    fs::path d = fresh_dir();
    const std::string target = (d / "s.json").string();
    const std::string tmp = (d / "s.json.1.tmp").string();
    for (bool flush : {false, true}) {
        const std::string content = flush ? "flushed" : "plain";
        ASSERT_TRUE(save_through_temporary(tmp, target, content, flush));
        EXPECT_EQ(slurp(target), content);
        EXPECT_FALSE(fs::exists(tmp));
    }
    // The write fails (a folder where the temporary file goes): the file stays as it was.
    fs::create_directory(d / "t.json.tmp");
    std::ofstream(d / "t.json") << "kept";
    auto w = save_through_temporary((d / "t.json.tmp").string(), (d / "t.json").string(), "x", false);
    ASSERT_FALSE(w);
    EXPECT_NE(w.error().find("Is a directory"), std::string::npos) << w.error();
    EXPECT_EQ(slurp(d / "t.json"), "kept");
    // The rename fails (a non-empty folder where the file goes): the temporary file goes.
    fs::create_directories(d / "u.json" / "inner");
    auto r = save_through_temporary((d / "u.json.tmp").string(), (d / "u.json").string(), "x", true);
    ASSERT_FALSE(r);
    EXPECT_FALSE(fs::exists(d / "u.json.tmp"));
    EXPECT_TRUE(fs::exists(d / "u.json" / "inner"));
}

// Writes fail part way, as on a full disk: the process may write files of at most `bytes`.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        old_signal_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit small = old_;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_signal_);
    }

private:
    rlimit old_{};
    void (*old_signal_)(int) = nullptr;
};

TEST(AppFiles, AFailedSaveLeavesNoTemporaryFile) {
    fs::path d = fresh_dir();
    const std::string target = (d / "x.json").string();
    const std::string tmp = temporary_path_for(target);
    ASSERT_TRUE(write_file(target, "the saved file", false));
    const std::string big(4096, 'x');
    {
        FileSizeLimit full(100);
        auto w = write_file(tmp, big, true);
        ASSERT_FALSE(w);
        EXPECT_NE(w.error().find("File too large"), std::string::npos) << w.error();
        EXPECT_FALSE(fs::exists(tmp));

        auto file = OutputFile::create(tmp);
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->write("small"));
        EXPECT_FALSE(file->write(big));
        EXPECT_FALSE(fs::exists(tmp));
        EXPECT_FALSE(file->finish(true));
    }
    {
        // Dropped before it was finished (a save that gave up half way).
        auto file = OutputFile::create(tmp);
        ASSERT_TRUE(file);
        EXPECT_TRUE(file->write("part"));
    }
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_EQ(slurp(target), "the saved file");

    // A temporary file that a kill left behind is taken over by the next successful save.
    ASSERT_TRUE(write_file(tmp, "", false));
    ASSERT_TRUE(write_file(tmp, "new", false));
    ASSERT_TRUE(replace_file(tmp, target, false));
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_EQ(slurp(target), "new");
}

}  // namespace
}  // namespace qv::platform
