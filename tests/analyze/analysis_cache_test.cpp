#include "analyze/analysis_cache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "common/fnv1a.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using testing::fresh_temp_dir;
using testing::read_all;
using testing::write_all;

// With the defaults, beat i falls at 0.5 + 0.5 * i seconds, so 20 beats end at exactly 10.0 s. The
// 0.5 s step agrees with the fixed 120 bpm.
BeatMap grid_map(std::size_t n, double first = 0.5, double step = 0.5) {
    BeatMap m{120.0f, 0.8f, {}};
    for (std::size_t i = 0; i < n; ++i) m.times.push_back(first + step * static_cast<double>(i));
    return m;
}

// Rises from 0.0 to exactly 1.0 over 640 values, so both ends of the accepted range occur in a
// valid record.
std::vector<float> ramp_waveform() {
    std::vector<float> w(640);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(i) / 639.0f;
    w[3] = 0.1f;  // not a short decimal as a float
    return w;
}

// Gives each test a fresh folder, one music file and its identity. Tests provoke a miss by
// changing either the stored record or `id_`, since a load compares the two.
class CacheTest : public ::testing::Test {
protected:
    // The cache folder is named but not created, and it is two levels deep, so a save has to
    // create the missing parents itself. The identity is read after the file is written, because
    // size and time are part of it.
    void SetUp() override {
        dir_ = fresh_temp_dir("cache");
        music_ = dir_ / "music.mp3";
        write_all(music_, "not really music, only bytes with a size and a time");
        cache_ = (dir_ / "cache" / "nested").string();
        auto id = read_file_identity(music_.string());
        ASSERT_TRUE(id) << id.error();
        id_ = *id;
    }

    // Copies the identity from `id_`, so the record matches until a test alters one side. The last
    // beat at 10.0 s lies inside the 12.25 s duration.
    Record good_record(bool beats = true) const {
        Record r;
        r.path = id_.path;
        r.size = id_.size;
        r.modified_ns = id_.modified_ns;
        r.beat_analyzed = beats;
        if (beats) r.beats = grid_map(20);
        r.waveform = ramp_waveform();
        r.seconds = 12.25;
        return r;
    }

    // The name comes from the canonical path in `id_`, not from `music_`, which may reach the file
    // by another route.
    fs::path record_file() const { return fs::path(cache_) / analysis_cache_file_name(id_.path); }

    // Writes the text straight to the record's place, past the checks of save_cached_record, so a
    // test can plant content that a save would not produce.
    void put(const std::string& text) {
        fs::create_directories(cache_);
        write_all(record_file(), text);
    }
    // The encoder's result is dereferenced unchecked, so `r` must be encodable; a path that is
    // valid UTF-8 is part of that.
    void put(const Record& r) { put(*encode_record(r)); }

    bool hit(bool analyze_beats = true) const { return load_cached_record(id_, cache_, analyze_beats).has_value(); }

    fs::path dir_, music_;
    std::string cache_;
    FileIdentity id_;
};

// An empty path hashes to the starting value of 64-bit FNV-1a, which pins the variant without
// relying on the helper. The length 21 is 16 hex digits plus the five characters of ".json".
TEST(CacheNames, HashOfTheCanonicalPath) {
    EXPECT_EQ(analysis_cache_file_name(""), "cbf29ce484222325.json");
    char want[32];
    std::snprintf(want, sizeof want, "%016llx.json", static_cast<unsigned long long>(fnv1a_64("/m/a.mp3")));
    EXPECT_EQ(analysis_cache_file_name("/m/a.mp3"), want);
    // Leading zeros are kept: 16 digits always.
    for (const char* p : {"/a", "/b", "/music/曲.flac"}) EXPECT_EQ(analysis_cache_file_name(p).size(), 21u);
    // Bytes that are not UTF-8 are hashed as U+FFFD.
    EXPECT_EQ(analysis_cache_file_name("/a\xff"), analysis_cache_file_name("/a\xEF\xBF\xBD"));
    // Replacing a bad byte must differ from dropping it, or two different paths would share a
    // name.
    EXPECT_NE(analysis_cache_file_name("/a\xff"), analysis_cache_file_name("/a"));

    // The first argument wins unchanged; the second is a base folder that gets a subfolder; with
    // neither, the result is a relative path.
    EXPECT_EQ(analysis_cache_dir(std::string("/x/cache"), std::string("/opt/qv")), "/x/cache");
    EXPECT_EQ(analysis_cache_dir(std::nullopt, std::string("/opt/qv")), "/opt/qv/AnalysisCache");
    EXPECT_EQ(analysis_cache_dir(std::nullopt, std::nullopt), "AnalysisCache");
}

TEST_F(CacheTest, IdentityIsCanonicalAndSharedByLinks) {
    const fs::path link = dir_ / "sub" / "link.mp3";
    fs::create_directories(link.parent_path());
    fs::create_symlink(music_, link);
    auto via_link = read_file_identity((dir_ / "sub" / ".." / "sub" / "link.mp3").string());
    ASSERT_TRUE(via_link);
    EXPECT_EQ(*via_link, id_);
    EXPECT_EQ(id_.path, fs::canonical(music_).string());
    EXPECT_EQ(id_.size, fs::file_size(music_));
    struct stat st {};
    ASSERT_EQ(::stat(music_.c_str(), &st), 0);
    // Widening to 128 bits before the multiplication keeps the nanosecond count from overflowing.
    EXPECT_EQ(id_.modified_ns, static_cast<Uint128>(st.st_mtim.tv_sec) * 1'000'000'000u + st.st_mtim.tv_nsec);
    // A copy is another file.
    fs::copy_file(music_, dir_ / "copy.mp3");
    EXPECT_NE(read_file_identity((dir_ / "copy.mp3").string())->path, id_.path);
    EXPECT_FALSE(read_file_identity((dir_ / "none.mp3").string()));
}

TEST_F(CacheTest, SavedRecordReadsBackExactly) {
    // 15 s plus 250,000,000 ns is expected back as 15.25 in the text and in the loaded record.
    RecordContent content{true, grid_map(30, 0.123456789, 0.4987), ramp_waveform(), TimeSpan{15, 250'000'000}};
    // Neither 120.3 nor 0.65 is exact in binary. The text must hold the short decimal that reads
    // back to the same float, not the longer digits of the value widened to double.
    content.beats->bpm = 120.3f;
    content.beats->confidence = 0.65f;
    ASSERT_TRUE(save_cached_record(music_.string(), content, cache_, id_));
    const std::string text = read_all(record_file());
    EXPECT_EQ(text.find_first_of(" \n\t"), std::string::npos);
    EXPECT_EQ(text.rfind("{\"version\":2,\"path\":", 0), 0u) << text.substr(0, 40);
    EXPECT_NE(text.find("\"bpm\":120.3,\"confidence\":0.65,\"times\":[0.123456789,"), std::string::npos);
    EXPECT_NE(text.find("\"seconds\":15.25}"), std::string::npos);
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(cache_), fs::directory_iterator{}), 1);

    auto rec = load_cached_record(id_, cache_, true);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->waveform, content.waveform);
    ASSERT_TRUE(rec->beats);
    EXPECT_EQ(rec->beats->times, content.beats->times);
    EXPECT_EQ(rec->beats->bpm, 120.3f);
    EXPECT_EQ(rec->beats->confidence, 0.65f);
    EXPECT_EQ(rec->seconds, 15.25);
    EXPECT_TRUE(rec->beat_analyzed);

    // A record written without beats serves a waveform batch only; one with beat analysis
    // but no beats found serves both.
    content = RecordContent{false, std::nullopt, ramp_waveform(), TimeSpan{3, 0}};
    // Saves over the earlier record under the same name, so the old beats must not survive.
    ASSERT_TRUE(save_cached_record(music_.string(), content, cache_, id_));
    EXPECT_TRUE(hit(false));
    EXPECT_FALSE(hit(true));
    content.beat_analyzed = true;
    ASSERT_TRUE(save_cached_record(music_.string(), content, cache_, id_));
    EXPECT_TRUE(hit(true));
    EXPECT_FALSE(load_cached_record(id_, cache_, true)->beats);
}

TEST_F(CacheTest, ModifiedTimesBeyondSixtyFourBits) {
    Record r = good_record();
    // 2^64 + 5 is 18446744073709551621; cut to 64 bits it would be 5, and both the text and the
    // match would be wrong.
    r.modified_ns = (Uint128{1} << 64) + 5;
    id_.modified_ns = r.modified_ns;
    put(r);
    EXPECT_NE(read_all(record_file()).find("\"modified_ns\":18446744073709551621,"), std::string::npos);
    EXPECT_TRUE(hit());
    id_.modified_ns -= 1;
    EXPECT_FALSE(hit());
}

TEST_F(CacheTest, EveryWayARecordIsRefused) {
    // The unchanged record must hit first, so that each refusal below is due to its one change.
    put(good_record());
    ASSERT_TRUE(hit());

    struct Case {
        const char* name;
        std::function<void(Record&)> change;
        bool waveform_batch_hit;  // whether a waveform batch still takes it
    };
    // The beat limit is inclusive: with the last beat at 10.0 s, a duration of 9.0 s is accepted
    // and 8.99 s is refused. Negative zero is refused as a duration, which must be positive, but
    // passes in the waveform, where it equals the lower bound.
    const std::vector<Case> cases = {
        {"version 1", [](Record& r) { r.version = 1; }, false},
        {"other size", [](Record& r) { r.size += 1; }, false},
        {"time 1 ns off", [](Record& r) { r.modified_ns += 1; }, false},
        {"hash collision: another path", [](Record& r) { r.path += ".other"; }, false},
        {"beats without beat analysis", [](Record& r) { r.beat_analyzed = false; }, false},
        {"seconds 0", [](Record& r) { r.seconds = 0.0; }, false},
        {"seconds -0", [](Record& r) { r.seconds = -0.0; }, false},
        {"seconds 2^64", [](Record& r) { r.seconds = 18446744073709551616.0; }, false},
        {"639 values", [](Record& r) { r.waveform.pop_back(); }, false},
        {"value above 1", [](Record& r) { r.waveform[9] = 1.0000001f; }, false},
        {"negative value", [](Record& r) { r.waveform[9] = -0.001f; }, false},
        {"last beat over 1 s past the end", [](Record& r) { r.seconds = r.beats->times.back() - 1.01; }, false},
        {"beat map breaks a rule", [](Record& r) { r.beats->bpm = 250.0f; }, false},
        {"no beat analysis, no beats", [](Record& r) { r.beat_analyzed = false; r.beats.reset(); }, true},
        {"-0 in the waveform", [](Record& r) { r.waveform[0] = -0.0f; }, true},
        {"last beat 1 s past the end", [](Record& r) { r.seconds = r.beats->times.back() - 1.0; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Record r = good_record();
        c.change(r);
        put(r);
        EXPECT_EQ(hit(false), c.waveform_batch_hit);
        // A beat batch asks for beat analysis on top of what a waveform batch needs, so the two
        // answers differ just for the case without it.
        EXPECT_EQ(hit(true), c.waveform_batch_hit && r.beat_analyzed);
    }
    // A value that is not a number is written as null, which no reader takes as a number.
    Record nan = good_record();
    nan.waveform[1] = std::numeric_limits<float>::quiet_NaN();
    put(nan);
    EXPECT_FALSE(hit(false));
}

TEST_F(CacheTest, DamagedTextIsAMiss) {
    const std::string good = *encode_record(good_record());
    put(good + " \n\r\t");
    EXPECT_TRUE(hit());
    // The object without its outer braces, so the cases below can put members in front or cut some
    // out and close it again.
    const std::string body = good.substr(1, good.size() - 2);
    // The eight values as an array in key order.
    const auto rec = good_record();
    // Values carry no keys here, so the calls below must follow the order of the record's keys,
    // and beats becomes a nested array of bpm, confidence and times.
    std::string as_array;
    {
        JsonWriter w(true);
        w.begin_array();
        w.unsigned_integer(std::uint64_t{2});
        w.string(rec.path);
        w.unsigned_integer(rec.size);
        w.unsigned_integer128(rec.modified_ns);
        w.boolean(true);
        w.begin_array();
        w.f32(rec.beats->bpm);
        w.f32(rec.beats->confidence);
        w.begin_array();
        for (double t : rec.beats->times) w.f64(t);
        w.end_array();
        w.end_array();
        w.begin_array();
        for (float v : rec.waveform) w.f32(v);
        w.end_array();
        w.f64(rec.seconds);
        w.end_array();
        as_array = w.take();
    }
    put(as_array);
    EXPECT_TRUE(hit());
    // Cutting at the last comma drops the duration and the closing bracket, which is then put
    // back.
    const std::string seven = as_array.substr(0, as_array.rfind(',')) + "]";
    struct Case {
        const char* name;
        std::string text;
    };
    // Offsets skip past the searched text: 12 characters for the waveform key with its bracket, 9
    // for the beats key with its brace. The repeated key arises because `body` already starts with
    // the version.
    const std::vector<Case> cases = {
        {"trailing text", good + "x"},
        {"two values", good + good},
        {"cut short", good.substr(0, good.size() / 2)},
        {"byte-order mark", "\xEF\xBB\xBF" + good},
        {"repeated key", "{\"version\":2," + body + "}"},
        {"missing key", "{" + body.substr(body.find(",\"path\"") + 1) + "}"},
        {"seven values", seven},
        {"641 values", "{" + body.substr(0, body.find("\"waveform\":[") + 12) + "0.5," +
                           body.substr(body.find("\"waveform\":[") + 12) + "}"},
        {"beats with 2 of 3 fields", "{" + body.substr(0, body.find("\"beats\":{") + 9) +
                                        body.substr(body.find("\"confidence\"")) + "}"},
        {"wrong type", "{\"version\":\"2\"," + body.substr(body.find("\"path\"")) + "}"},
        {"not JSON", "garbage"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(c.text);
        EXPECT_FALSE(hit(false));
    }
    // Keys in another order, an unknown key and a missing "beats" (none) are fine.
    put("{\"zzz\":[1,{}],\"waveform\":" + good.substr(good.find("\"waveform\":") + 11, good.find(",\"seconds\"") - good.find("\"waveform\":") - 11) +
        "," + body.substr(0, body.find(",\"beat_analyzed\"")) + ",\"beat_analyzed\":false,\"seconds\":12.25}");
    // The planted text says beat_analyzed is false, so it has to be loaded as a waveform batch.
    auto r = load_cached_record(id_, cache_, false);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->beats);
}

TEST_F(CacheTest, SizeLimitAndWhatElseSitsAtTheName) {
    const std::string good = *encode_record(good_record());
    // Spaces after the value are valid JSON, so the padding changes nothing but the length:
    // exactly the limit is read, one byte more is a miss.
    std::string padded = good + std::string(kMaxCacheFileBytes - good.size(), ' ');
    put(padded);
    EXPECT_TRUE(hit());
    put(padded + " ");
    EXPECT_FALSE(hit());

    // A FIFO, a device or a folder at the cache name is a miss, never a wait.
    fs::remove(record_file());
    // A plain blocking open of a FIFO for reading waits for a writer, and none exists here, so a
    // loader that did that would hang the test.
    ASSERT_EQ(::mkfifo(record_file().c_str(), 0600), 0);
    EXPECT_FALSE(hit());
    fs::remove(record_file());
    // The device never reaches an end of file, and it sits behind a link, so the kind of the
    // link's target is what counts.
    fs::create_symlink("/dev/zero", record_file());
    EXPECT_FALSE(hit());
    fs::remove(record_file());
    fs::create_directory(record_file());
    EXPECT_FALSE(hit());
    fs::remove(record_file());
    // A record reached through a link to a good file is read.
    write_all(dir_ / "elsewhere.json", good);
    fs::create_symlink(dir_ / "elsewhere.json", record_file());
    EXPECT_TRUE(hit());
}

TEST_F(CacheTest, SaveFailuresWriteNothing) {
    RecordContent content{false, std::nullopt, ramp_waveform(), TimeSpan{1, 0}};
    // A file where the folder should be.
    write_all(dir_ / "blocker", "x");
    // A folder cannot be created below a regular file, which gives the system error 20 expected
    // here. The flag stays false because the music file itself has not changed.
    auto r = save_cached_record(music_.string(), content, (dir_ / "blocker" / "cache").string(), id_);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().file_changed);
    EXPECT_EQ(r.error().message, "Not a directory (os error 20)");

    // The job path is gone.
    r = save_cached_record((dir_ / "gone.mp3").string(), content, cache_, id_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");

    // A path that is not UTF-8 cannot be written into the record.
    const fs::path odd = dir_ / "bad\xff.mp3";
    write_all(odd, "abc");
    auto odd_id = read_file_identity(odd.string());
    ASSERT_TRUE(odd_id);
    r = save_cached_record(odd.string(), content, cache_, *odd_id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "path contains invalid UTF-8 characters");
    // Holds whether or not the cache folder was created along the way; what matters is that no
    // record exists under that name.
    EXPECT_FALSE(fs::exists(cache_) && fs::exists(fs::path(cache_) / analysis_cache_file_name(odd_id->path)));
}

TEST_F(CacheTest, FileChangedSinceDecodingIsNotCached) {
    RecordContent content{false, std::nullopt, ramp_waveform(), TimeSpan{1, 0}};
    // Plays the part of the identity taken before decoding, which the save compares with the file
    // as it is at that moment.
    const FileIdentity noted = id_;
    // The file is rewritten after it was decoded: another size, then only another time.
    write_all(music_, "different content of another length");
    auto r = save_cached_record(music_.string(), content, cache_, noted);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().file_changed);
    EXPECT_FALSE(fs::exists(record_file()));

    // The original bytes bring back the original size, so the time alone must reveal the change.
    // Moving it 3 s ahead makes the difference certain even where file times are coarse.
    write_all(music_, "not really music, only bytes with a size and a time");
    const auto later = fs::last_write_time(music_) + std::chrono::seconds(3);
    fs::last_write_time(music_, later);
    r = save_cached_record(music_.string(), content, cache_, noted);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().file_changed);
    EXPECT_FALSE(fs::exists(record_file()));

    // The noted identity of the file as it is now: written.
    EXPECT_TRUE(save_cached_record(music_.string(), content, cache_, *read_file_identity(music_.string())));
}

}  // namespace
}  // namespace qv
