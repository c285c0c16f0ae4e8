/*
 * Checks that stream settings are written in one exact JSON layout, read back strictly, and saved
 * with the password in a credential store and not in the file. The tests start from a complete
 * file text and its matching struct, and change single lines to make faulty files. Loading gives
 * either what the file says or a full set of defaults, and looks to the store when the file has no
 * password. Saving goes through a ".tmp" file beside the target, and a store that refuses costs
 * only the password, not the save.
 */
#include "platform/app_files.h"
#include "platform/credential_store.h"
#include "stream/stream_settings_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qv {
namespace {

namespace fs = std::filesystem;
using platform::CredentialError;
using platform::MemoryCredentialStore;
using qv::testing::fresh_temp_dir;
using qv::testing::read_all;
using qv::testing::write_all;

// Serves as both input and expected output, so indentation, key order and the lack of a final
// newline are part of the check. The raw string keeps the backslashes in station_name, as JSON
// needs them. Its values must agree with full_settings().
constexpr const char* kFullFile = R"({
  "server_type": "SHOUTcast 1",
  "server": "radio.example",
  "port": 8010,
  "mount": "/live",
  "username": "dj",
  "password": "",
  "bitrate": 320,
  "sample_rate": 48000,
  "stereo": false,
  "station_name": "夜の放送 \"Q\"",
  "genre": "Jazz",
  "website": "https://radio.example/",
  "send_metadata": false
})";

// The password stays at its empty default, as in kFullFile; tests that need one set it on their
// own copy.
StreamSettings full_settings() {
    StreamSettings s;
    s.server_type = "SHOUTcast 1";
    s.server = "radio.example";
    s.port = 8010;
    s.mount = "/live";
    s.username = "dj";
    s.bitrate = 320;
    s.sample_rate = 48000;
    s.stereo = false;
    s.station_name = "夜の放送 \"Q\"";
    s.genre = "Jazz";
    s.website = "https://radio.example/";
    s.send_metadata = false;
    return s;
}

// `kFullFile` with one line replaced (or removed when `with` is empty).
std::string edit(std::string_view line_start, std::string_view with) {
    // The replacement covers everything from the match up to the newline, so it must bring its own
    // indent and comma, and may hold a newline to add a key. The closing quote in line_start
    // matters: without it, a search for "server" would stop at "server_type", which comes first.
    std::string text = kFullFile;
    std::size_t at = text.find(line_start);
    EXPECT_NE(at, std::string::npos) << line_start;
    std::size_t end = text.find('\n', at);
    std::string repl(with);
    if (repl.empty()) {
        // Steps back to the newline before the line, so the erase takes both. Removing
        // send_metadata leaves the website line with a comma right before the closing brace;
        // dropping that comma keeps the JSON valid, so the missing key is the only fault.
        at = text.rfind('\n', at);
        text.erase(at, end - at);
        if (text[at] == '\n' && text[at - 1] == ',' && text[at + 1] == '}') text.erase(at - 1, 1);  // was last
        return text;
    }
    return text.replace(at, end - at, repl);
}

TEST(StreamSettingsFile, WritesTheExactLayoutAndReadsItBack) {
    auto json = stream_settings_to_json(full_settings());
    ASSERT_TRUE(json);
    EXPECT_EQ(*json, kFullFile);
    EXPECT_EQ(parse_stream_settings(*json).value(), full_settings());
}

TEST(StreamSettingsFile, AnyFaultGivesAllDefaults) {
    // An extra key and a bit rate of 224 are accepted; wrong types, missing or repeated keys and
    // out-of-range numbers are not. Port 70000 is over the 16-bit limit of 65535, and 4294967296
    // is 2^32, one more than 32 unsigned bits can hold.
    struct Case {
        const char* name;
        std::string text;
        bool readable;
    } cases[] = {
        {"complete", kFullFile, true},
        {"extra key", edit("  \"genre\"", "  \"genre\": \"Jazz\",\n  \"colour\": \"red\","), true},
        {"unsupported bit rate", edit("  \"bitrate\"", "  \"bitrate\": 224,"), true},
        {"any order", std::string("{\"send_metadata\": false,") + (kFullFile + 1), false},  // repeats a key
        {"missing send_metadata", edit("  \"send_metadata\"", ""), false},
        {"missing port", edit("  \"port\"", ""), false},
        {"repeated key", edit("  \"genre\"", "  \"genre\": \"Jazz\",\n  \"genre\": \"Rock\","), false},
        {"port 70000", edit("  \"port\"", "  \"port\": 70000,"), false},
        {"port -1", edit("  \"port\"", "  \"port\": -1,"), false},
        {"port fraction", edit("  \"port\"", "  \"port\": 8000.5,"), false},
        {"port as text", edit("  \"port\"", "  \"port\": \"8000\","), false},
        {"sample rate too large", edit("  \"sample_rate\"", "  \"sample_rate\": 4294967296,"), false},
        {"bool as text", edit("  \"stereo\"", "  \"stereo\": \"false\","), false},
        {"null text", edit("  \"server\"", "  \"server\": null,"), false},
        {"byte-order mark", std::string("\xEF\xBB\xBF") + kFullFile, false},
        {"trailing text", std::string(kFullFile) + "\n}", false},
        {"not UTF-8", edit("  \"genre\"", "  \"genre\": \"Ja\xFFzz\","), false},
        {"not an object", "[]", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        fs::path d = fresh_temp_dir("stream");
        write_all(d / "stream-settings.json", c.text);
        MemoryCredentialStore store;
        StreamSettings got = load_stream_settings((d / "stream-settings.json").string(), store);
        if (c.readable) {
            EXPECT_EQ(got.server, "radio.example") << c.name;
            // The default is true, so false here proves the value came from the file.
            EXPECT_EQ(got.send_metadata, false) << c.name;
        } else {
            EXPECT_EQ(got, StreamSettings{}) << c.name;
            // Loading hides the fault behind the defaults, so the parser is asked directly whether
            // it rejected the text.
            EXPECT_FALSE(parse_stream_settings(c.text).has_value()) << c.name;
        }
    }
    // Read as is: values are checked only when streaming starts.
    EXPECT_EQ(parse_stream_settings(edit("  \"bitrate\"", "  \"bitrate\": 224,")).value().bitrate, 224);
    auto missing = parse_stream_settings(edit("  \"send_metadata\"", ""));
    EXPECT_NE(missing.error().find("missing field `send_metadata` in struct StreamSettings"), std::string::npos);
}

TEST(StreamSettingsFile, NoFileGivesTheDefaults) {
    fs::path d = fresh_temp_dir("stream");
    MemoryCredentialStore store;
    StreamSettings s = load_stream_settings((d / "stream-settings.json").string(), store);
    EXPECT_EQ(s, StreamSettings{});
    // The comparison with StreamSettings{} would still pass if a default changed; the literals
    // from here on pin the values.
    EXPECT_EQ(s.station_name, "Quorvane");
    EXPECT_EQ(s.server_type, "Icecast 2");
    EXPECT_EQ(s.port, 8000);
    EXPECT_EQ(s.mount, "/stream");
    EXPECT_EQ(s.username, "source");
    EXPECT_EQ(s.bitrate, 192);
    EXPECT_EQ(s.sample_rate, 44100u);
    EXPECT_TRUE(s.stereo);
    EXPECT_TRUE(s.send_metadata);
    EXPECT_EQ(s.password, "");
}

TEST(StreamSettingsFile, PasswordLivesInTheStore) {
    fs::path d = fresh_temp_dir("stream");
    std::string path = (d / "stream-settings.json").string();
    MemoryCredentialStore store;

    // A password left in the file by hand is read, and moved to the store at the next SAVE.
    write_all(path, edit("  \"password\"", "  \"password\": \"legacy\","));
    // Both places now hold a password: the one in the file wins over the stored one.
    store.password = "stored";
    StreamSettings s = load_stream_settings(path, store);
    EXPECT_EQ(s.password, "legacy");
    auto saved = save_stream_settings(path, s, store);
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_FALSE(saved->password_notice);
    EXPECT_EQ(store.password, "legacy");
    // Saving has blanked the password in the file, so the next load can only get it from the
    // store.
    EXPECT_EQ(read_all(path), kFullFile);
    EXPECT_EQ(load_stream_settings(path, store).password, "legacy");

    // An empty password removes the stored one.
    s.password.clear();
    ASSERT_TRUE(save_stream_settings(path, s, store));
    EXPECT_EQ(store.password, std::nullopt);
    EXPECT_EQ(load_stream_settings(path, store).password, "");

    // A store that cannot be used does not break reading.
    store.fail_with = CredentialError{CredentialError::Kind::Unavailable, "locked"};
    // The other settings still load; full_settings() has an empty password, which is what the
    // failed lookup leaves.
    EXPECT_EQ(load_stream_settings(path, store), full_settings());
}

TEST(StreamSettingsFile, UnavailableStoreStillSavesWithoutThePassword) {
    fs::path d = fresh_temp_dir("stream");
    std::string path = (d / "stream-settings.json").string();
    auto store = platform::make_unavailable_credential_store("セッションバスがありません");
    StreamSettings s = full_settings();
    s.password = "secret";
    auto saved = save_stream_settings(path, s, *store);
    // Losing the password is a notice and not an error, so the other settings still reach the
    // disk.
    ASSERT_TRUE(saved) << saved.error();
    ASSERT_TRUE(saved->password_notice);
    EXPECT_NE(saved->password_notice->find("パスワードは保存されていません"), std::string::npos);
    EXPECT_NE(saved->password_notice->find("セッションバスがありません"), std::string::npos);
    EXPECT_EQ(read_all(path), kFullFile);  // never in the clear
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(StreamSettingsFile, FailedSavesChangeNothingAndLeaveNoTemporaryFile) {
    fs::path d = fresh_temp_dir("stream");
    std::string path = (d / "stream-settings.json").string();
    write_all(path, "old");
    MemoryCredentialStore store;
    store.password = "old-pw";
    StreamSettings s = full_settings();
    s.password = "new-pw";

    // A folder where the temporary file goes: the write fails before the password is stored.
    fs::create_directory(path + ".tmp");
    auto no_tmp = save_stream_settings(path, s, store);
    ASSERT_FALSE(no_tmp);
    // With position 0, rfind can match only at the start, which makes this a prefix test.
    EXPECT_EQ(no_tmp.error().rfind("保存エラー", 0), std::string::npos);  // the window adds the prefix
    EXPECT_NE(no_tmp.error().find("Is a directory"), std::string::npos) << no_tmp.error();
    EXPECT_EQ(store.password, "old-pw");
    EXPECT_EQ(read_all(path), "old");
    // Frees the name, since the last save below writes to the same path and needs its temporary
    // file.
    fs::remove(path + ".tmp");

    // A folder where the file goes: the rename fails, the temporary file goes, the password
    // stays as it was.
    fs::path other = d / "sub" / "stream-settings.json";
    // The target itself becomes a folder with something in it, which a rename cannot replace with
    // a file.
    fs::create_directories(other / "inner");
    auto no_rename = save_stream_settings(other.string(), s, store);
    ASSERT_FALSE(no_rename);
    EXPECT_FALSE(fs::exists(other.string() + ".tmp"));
    EXPECT_TRUE(fs::exists(other / "inner"));
    EXPECT_EQ(store.password, "old-pw");

    // The store refuses: the file is saved and the password serves this run only.
    store.fail_with = CredentialError{CredentialError::Kind::Failed, "denied"};
    auto refused = save_stream_settings(path, s, store);
    ASSERT_TRUE(refused) << refused.error();
    ASSERT_TRUE(refused->password_notice);
    EXPECT_EQ(*refused->password_notice, "パスワードを資格情報ストアに保存できません: denied。今回の起動中だけ使います");
    EXPECT_EQ(read_all(path), kFullFile);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
}

TEST(StreamSettingsFile, HostileFilesGiveDefaults) {
    fs::path d = fresh_temp_dir("stream");
    std::string path = (d / "stream-settings.json").string();
    MemoryCredentialStore store;
    std::string valid = stream_settings_to_json(full_settings()).value();
    for (const std::string& bytes : qv::testing::hostile_inputs(valid)) {
        if (bytes == valid) continue;
        write_all(path, bytes);
        StreamSettings got = load_stream_settings(path, store);
        // Changed bytes may still parse to the same settings, so both outcomes are allowed; a
        // mixture of file values and defaults is not.
        EXPECT_TRUE(got == StreamSettings{} || got == full_settings());
    }
}

TEST(FileLocation, StreamSettingsPathIsNextToTheExecutable) {
    // On Linux, /proc/self/exe links to the running binary. Cutting at the last slash turns
    // /a/b/tests into /a/b, to which the file name is added.
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(stream_settings_path(), exe.substr(0, exe.rfind('/')) + "/stream-settings.json");
}

}  // namespace
}  // namespace qv
