/*
 * Turns stream settings into JSON and back and keeps the password apart from them. Writing leaves
 * the password blank in the file, and saving hands it to the credential store; loading parses the
 * file strictly, falls back to defaults on a fault, and asks the store only when the password is
 * still empty. Saving writes the file before it touches the store, and a store failure becomes a
 * notice, not an error.
 */
#include "stream/stream_settings_file.h"

#include "common/json.h"
#include "platform/app_files.h"


namespace qv {

namespace {

constexpr std::string_view kStruct = "struct StreamSettings";
// A name's position here is the case number in parse_stream_settings: port is third, so index 2
// fills s.port. Adding or moving a key means changing both, and a new key must also be written by
// stream_settings_to_json, since the parser demands all of them.
constexpr std::string_view kFields[] = {"server_type", "server",       "port",  "mount",   "username",
                                        "password",    "bitrate",      "sample_rate", "stereo", "station_name",
                                        "genre",       "website",      "send_metadata"};
// Far above any settings file the system writes; a larger file is not ours.
constexpr std::size_t kMaxFileBytes = 16u << 20;

}  // namespace

std::string stream_settings_path() { return platform::path_next_to_executable(kStreamSettingsFile); }

std::expected<StreamSettings, std::string> parse_stream_settings(std::string_view text) {
    StreamSettings s;
    JsonReader r(text);
    std::uint64_t seen = read_json_record(r, kStruct, kFields, true, [&](std::size_t i) {
        switch (i) {
            case 0: s.server_type = r.read_string("a string"); break;
            case 1: s.server = r.read_string("a string"); break;
            case 2: s.port = r.read_integer<std::uint16_t>("u16"); break;
            case 3: s.mount = r.read_string("a string"); break;
            case 4: s.username = r.read_string("a string"); break;
            case 5: s.password = r.read_string("a string"); break;
            case 6: s.bitrate = r.read_integer<std::uint16_t>("u16"); break;
            case 7: s.sample_rate = r.read_integer<std::uint32_t>("u32"); break;
            case 8: s.stereo = r.read_bool("a boolean"); break;
            case 9: s.station_name = r.read_string("a string"); break;
            case 10: s.genre = r.read_string("a string"); break;
            case 11: s.website = r.read_string("a string"); break;
            case 12: s.send_metadata = r.read_bool("a boolean"); break;
        }
    });
    fail_missing_field(r, kStruct, kFields, seen);
    r.finish();
    // The reader holds its failure until asked, so the fields above are assigned without checks
    // and a half-filled s is dropped here.
    if (r.failed()) return std::unexpected(r.error());
    return s;
}

StreamSettingsFileRead read_stream_settings_file(const std::string& path) {
    StreamSettingsFileRead read;
    // A failed read or parse leaves the struct as it was built: default settings and from_file
    // false.
    if (auto text = platform::read_file(path, kMaxFileBytes)) {
        if (auto parsed = parse_stream_settings(*text)) {
            read.settings = std::move(*parsed);
            read.from_file = true;
        }
    }
    return read;
}

StreamSettings load_stream_settings(const std::string& path, platform::CredentialStore& store) {
    StreamSettings s = read_stream_settings_file(path).settings;
    // Two layers are unwrapped below: the load can fail, or succeed with nothing stored. Either
    // way the password stays empty.
    if (s.password.empty()) {
        // An unusable store reads as "no stored password" here; the application says so.
        if (auto stored = store.load(); stored && *stored) s.password = std::move(**stored);
    }
    return s;
}

bool needs_stored_password(const StreamSettingsFileRead& read) {
    // The from_file test matters because the defaults also name a user, "source", with an empty
    // password; without it a missing file would look like a lost password.
    return read.from_file && !read.settings.username.empty() && read.settings.password.empty();
}

std::string unreadable_password_notice(const std::string& reason) {
    return "配信パスワードを資格情報ストアから読めません（" + reason + "）。STREAM SETTINGSで入力してください";
}

std::string empty_password_note(const std::string& reason) {
    return "（パスワードが空です: 資格情報ストアから読めませんでした（" + reason + "））";
}

std::expected<std::string, std::string> stream_settings_to_json(const StreamSettings& s) {
    JsonWriter w;
    bool ok = true;
    w.begin_object();
    w.key("server_type");
    ok &= w.string(s.server_type);
    w.key("server");
    ok &= w.string(s.server);
    w.key("port");
    w.unsigned_integer(s.port);
    w.key("mount");
    ok &= w.string(s.mount);
    w.key("username");
    ok &= w.string(s.username);
    // The key is written even though its value is blank, since a file without it would fail to
    // parse.
    w.key("password");
    w.string("");  // the password itself goes to the credential store
    w.key("bitrate");
    w.unsigned_integer(s.bitrate);
    w.key("sample_rate");
    w.unsigned_integer(s.sample_rate);
    w.key("stereo");
    w.boolean(s.stereo);
    w.key("station_name");
    ok &= w.string(s.station_name);
    w.key("genre");
    ok &= w.string(s.genre);
    w.key("website");
    ok &= w.string(s.website);
    w.key("send_metadata");
    w.boolean(s.send_metadata);
    w.end_object();
    // One invalid string clears ok for good; writing still runs to the end, then the whole text is
    // discarded.
    if (!ok) return std::unexpected("text contains invalid UTF-8 characters");
    return w.take();
}

std::expected<void, std::string> write_stream_settings_file(const std::string& path, const StreamSettings& settings) {
    auto json = stream_settings_to_json(settings);
    if (!json) return std::unexpected(json.error());
    return platform::save_through_temporary(platform::temporary_path_for(path), path, *json, false);
}

std::string password_store_notice(bool removing, const platform::CredentialError& e) {
    if (removing) return "資格情報ストアを使えないため、保存済みのパスワードを削除できませんでした（" + e.text + "）";
    // Removal has returned above whatever the kind of error. A password that could not be stored
    // gets one text for Failed and another for other kinds, both saying it lasts for this run
    // only.
    if (e.kind == platform::CredentialError::Kind::Failed)
        return "パスワードを資格情報ストアに保存できません: " + e.text + "。今回の起動中だけ使います";
    return "資格情報ストアを使えないため、パスワードは保存されていません（" + e.text + "）。今回の起動中だけ使います";
}

std::expected<StreamSettingsSaved, std::string> save_stream_settings(const std::string& path,
                                                                      const StreamSettings& settings,
                                                                      platform::CredentialStore& store) {
    if (auto w = write_stream_settings_file(path, settings); !w) return std::unexpected(w.error());
    StreamSettingsSaved saved;
    const bool removing = settings.password.empty();
    auto stored = removing ? store.remove() : store.store(settings.password);
    // The file is already written, so the save still succeeds; the caller learns of the store's
    // failure only through password_notice.
    if (!stored) saved.password_notice = password_store_notice(removing, stored.error());
    return saved;
}

}  // namespace qv
