// The import walk when the system fails to read a folder entry. Such failures come from damaged
// or remote file systems, so this test puts them in at the boundary: `readdir` below stands in
// for the C library's and fails where a test asks.
#include "library/import_worker.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <filesystem>
#include <set>
#include <string>

namespace {

struct ReadFaults {
    std::set<std::string> names;  // reading these entries fails once, past them the listing goes on
    bool stuck = false;           // after the first failure every read fails at the same place
    bool failing = false;
};
ReadFaults faults;

}  // namespace

extern "C" struct dirent* readdir(DIR* dir) {
    using Readdir = struct dirent* (*)(DIR*);
    static const auto real = reinterpret_cast<Readdir>(::dlsym(RTLD_NEXT, "readdir"));
    if (faults.stuck && faults.failing) {
        errno = EIO;
        return nullptr;
    }
    struct dirent* e = real(dir);
    if (e && faults.names.contains(e->d_name)) {
        faults.failing = true;
        errno = EIO;
        return nullptr;
    }
    return e;
}

namespace qv {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

TEST(ImportWalk, AnEntryThatCannotBeReadIsSkippedAndTheFolderGoesOn) {
    const fs::path d = qv::testing::fresh_temp_dir("walk");
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"}) qv::testing::write_all(d / name, "");
    const std::string io_error = d.string() + ": Input/output error (os error 5)";

    faults = ReadFaults{{"b.mp3", "d.mp3"}};
    ImportResult r;
    collect_import_path(r, d.string(), 0);
    EXPECT_EQ(r.found, (Lines{(d / "a.mp3").string(), (d / "c.mp3").string(), (d / "e.mp3").string()}));
    EXPECT_EQ(r.errors, (Lines{io_error, io_error}));

    // A failure the listing cannot get past ends it with one line, and what was listed is walked.
    faults = ReadFaults{{"c.mp3"}, true};
    ImportResult stuck;
    collect_import_path(stuck, d.string(), 0);
    EXPECT_EQ(stuck.errors, (Lines{io_error}));
    EXPECT_LE(stuck.found.size(), 4u);
    faults = ReadFaults{};
}

}  // namespace
}  // namespace qv
