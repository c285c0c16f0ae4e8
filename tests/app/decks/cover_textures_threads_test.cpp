// Cover pictures: decoding with the size checked first, read and decoded on a thread of their
// own with the result taken by a later frame, one texture per track, failures not retried every
// frame, pictures given up at the CPU budget shown as "JACKET" without holding up the next one,
// results for tracks that went meanwhile dropped, and textures given back only after the frame
// that may draw them.
#include "app/decks/cover_textures.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <imgui.h>
#include <imgui_internal.h>
#include <stb_image_write.h>

#include "app/decks/deck_card.h"
#include "app/lists/add_tracks.h"
#include "app/lists/list_edit.h"
#include "app/support/app_fixture.h"
#include "app/support/held_cover_reader.h"
#include "support/id3_bytes.h"
#include "support/png_chunks.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace qv::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

void append(void* ctx, void* data, int size) {
    auto* out = static_cast<Bytes*>(ctx);
    out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
}

// A w × h picture: red rising to the right, blue down, green 40.
Bytes picture(const char* format, int w, int h) {
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1));
            p[1] = 40;
            p[2] = static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1));
        }
    Bytes out;
    if (std::strcmp(format, "png") == 0) stbi_write_png_to_func(append, &out, w, h, 3, rgb.data(), w * 3);
    if (std::strcmp(format, "jpg") == 0) stbi_write_jpg_to_func(append, &out, w, h, 3, rgb.data(), 95);
    if (std::strcmp(format, "bmp") == 0) stbi_write_bmp_to_func(append, &out, w, h, 3, rgb.data());
    return out;
}

TEST(DecodeCoverPicture, PngJpegAndBmpAtTheirOwnSize) {
    for (const char* format : {"png", "jpg", "bmp"}) {
        SCOPED_TRACE(format);
        const auto decoded = decode_cover_picture(picture(format, 16, 8), kMaxCoverSide);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->width, 16);
        EXPECT_EQ(decoded->height, 8);
        ASSERT_EQ(decoded->rgba.size(), 16u * 8 * 4);
        // Top-right pixel: full red, no blue, opaque.
        const std::uint8_t* p = &decoded->rgba[15 * 4];
        EXPECT_NEAR(p[0], 255, 8);
        EXPECT_NEAR(p[2], 0, 8);
        EXPECT_EQ(p[3], 255);
    }
}

TEST(DecodeCoverPicture, RefusesWhatIsNotAPictureOrTooLarge) {
    const Bytes png = picture("png", 16, 8);
    Bytes broken(png.begin(), png.begin() + 40);  // a PNG cut inside its pixels
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'};
    // A header that claims 5000 × 5000 over a few bytes of data: refused from the header alone.
    Bytes claims_huge = png;
    const std::uint8_t side[4] = {0x00, 0x00, 0x13, 0x88};
    std::memcpy(&claims_huge[16], side, 4);
    std::memcpy(&claims_huge[20], side, 4);
    struct Case {
        const char* name;
        Bytes bytes;
        int max_side;
        const char* error;
    };
    const Case cases[] = {
        {"empty", {}, kMaxCoverSide, "empty"},
        {"cut", broken, kMaxCoverSide, "undecodable"},
        {"gif", gif, kMaxCoverSide, "not a PNG, JPEG or BMP"},
        {"text", {'h', 'e', 'l', 'l', 'o'}, kMaxCoverSide, "not a PNG, JPEG or BMP"},
        {"claims huge", claims_huge, kMaxCoverSide, "5000 x 5000 refused"},
        {"one too wide", picture("png", kMaxCoverSide + 1, 1), kMaxCoverSide, "refused"},
        {"over the GPU limit", picture("bmp", 65, 2), 64, "refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_cover_picture(c.bytes, c.max_side);
        ASSERT_FALSE(decoded);
        EXPECT_NE(decoded.error().find(c.error), std::string::npos) << decoded.error();
    }
    EXPECT_TRUE(decode_cover_picture(picture("png", kMaxCoverSide, 1), kMaxCoverSide));
}

class CoverTextureLoading : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        Track t = make_track("/music/a.mp3");
        t.cover_art = CoverArtRef{{100, 2000, false}, 50000, 1};
        app_->library.push_back(t);
        app_->library.push_back(make_track("/music/plain.mp3"));  // no picture in its tag
    }

    // Asks for the picture of the library track at `index`, as the frame step does for the cards.
    void request(std::size_t index) {
        request_cover_texture(app_->cover_textures, app_->library, app_->platform, index, read_.reader());
    }
    // Frames until the picture asked for has come from its thread and been taken.
    void until_taken() {
        ASSERT_TRUE(frames_until([&] { return !app_->cover_textures.decoding(); }));
    }
    void load(std::size_t index) {
        request(index);
        until_taken();
    }

    // The two files added to the library (their tags read) and queued: card A shows the first,
    // card B the next.
    void put_on_the_cards(const std::filesystem::path& a, const std::filesystem::path& b) {
        app_->library = TrackList{};
        add_tracks_to_library(app_->lists(), app_->analysis(), app_->layout_state(), app_->platform,
                              std::vector<std::string>{a.string(), b.string()});
        ASSERT_EQ(app_->library.size(), 2u);
        ASSERT_TRUE(app_->library[0].cover_art);
        app_->queue = {a.string(), b.string()};
        app_->queue_position = 0;
    }

    HeldCoverReader read_{picture("png", 8, 8)};
};

TEST_F(CoverTextureLoading, OneTexturePerTrackReadAndDecodedOnce) {
    // Asked for again while it is being read (the same track on both cards, or the next frame).
    read_.hold();
    request(0);
    ASSERT_TRUE(read_.wait_for_reads(1));
    EXPECT_TRUE(app_->cover_textures.decoding());
    request(0);
    frame();
    EXPECT_FALSE(app_->cover_textures.find("/music/a.mp3")) << "not before it is decoded";
    read_.release();
    until_taken();
    EXPECT_EQ(read_.reads(), 1);
    // The thread frees the pixels the frame gave back after their upload, and ends.
    EXPECT_TRUE(read_.wait_for_threads_to_end());
    ASSERT_TRUE(app_->cover_textures.find("/music/a.mp3"));
    EXPECT_EQ(app_->cover_textures.find("/music//a.mp3"), app_->cover_textures.find("/music/a.mp3"));
    EXPECT_EQ(last_texture_, 2u);  // the skin, then the cover

    load(0);  // it has its texture
    load(1);  // no picture: nothing read
    load(7);  // past the end
    EXPECT_EQ(read_.reads(), 1);
    EXPECT_EQ(app_->cover_textures.size(), 1u);
    EXPECT_EQ(last_texture_, 2u);
}

TEST_F(CoverTextureLoading, ALargePictureIsUploadedShrunk) {
    std::vector<std::pair<int, int>> uploads;
    app_->platform.upload_texture = [&](const std::string&, int w, int h, const std::uint8_t*) {
        uploads.emplace_back(w, h);
        return reinterpret_cast<TextureId>(std::uintptr_t{99});
    };
    read_.hand_out(picture("png", 1100, 40));
    load(0);
    ASSERT_TRUE(app_->cover_textures.find("/music/a.mp3"));
    // The larger side 512, the other in proportion (blocks of 3 x 3 gave 367 x 14).
    EXPECT_EQ(uploads, (std::vector<std::pair<int, int>>{{512, 19}}));
}

TEST_F(CoverTextureLoading, OnePictureAtATime) {
    Track b = app_->library[0];
    b.path = "/music/b.mp3";
    app_->library.push_back(b);
    read_.hold();
    request(0);
    ASSERT_TRUE(read_.wait_for_reads(1));
    request(2);  // waits for the first
    read_.release();
    until_taken();
    EXPECT_EQ(read_.reads(), 1);
    EXPECT_TRUE(app_->cover_textures.find("/music/a.mp3"));
    load(2);
    EXPECT_EQ(read_.reads(), 2);
    EXPECT_TRUE(app_->cover_textures.find("/music/b.mp3"));
}

TEST_F(CoverTextureLoading, AFailedPictureIsNotTriedAgainUntilItsTrackIsRebuilt) {
    for (bool unreadable : {false, true}) {
        SCOPED_TRACE(unreadable ? "unreadable file" : "broken picture");
        Track t = app_->library[0];
        t.path = unreadable ? "/music/gone.mp3" : "/music/broken.mp3";
        app_->library.push_back(t);
        const std::size_t index = app_->library.size() - 1;
        const int reads = read_.reads();
        read_.readable(!unreadable);
        read_.hand_out({0x89, 'P', 'N', 'G', 1, 2, 3});
        for (int frame = 0; frame < 5; ++frame) load(index);
        EXPECT_EQ(read_.reads(), reads + 1);
        EXPECT_FALSE(app_->cover_textures.find(t.path));
        EXPECT_TRUE(app_->cover_textures.failed_before(t.path, t.cover_art));

        // The track read again from a changed file has a new picture reference: tried once more.
        read_.readable(true);
        read_.hand_out(picture("jpg", 8, 8));
        app_->library[index].cover_art->file_size = 60000;
        load(index);
        EXPECT_EQ(read_.reads(), reads + 2);
        EXPECT_TRUE(app_->cover_textures.find(t.path));
    }
}

TEST_F(CoverTextureLoading, APictureWhoseTrackChangedWhileItWasDecodedIsDropped) {
    struct Change {
        const char* name;
        std::function<void(AppState&)> apply;
        bool track_stays;
    };
    const Change changes[] = {
        {"track removed",
         [](AppState& app) {
             ListRequests remove;
             remove.remove_from_library = "/music/a.mp3";
             apply_list_requests(app, remove, {});
         },
         false},
        {"lists cleared",
         [](AppState& app) {
             ListRequests clear;
             clear.clear_all = true;
             apply_list_requests(app, clear, {});
         },
         false},
        {"track read again from a changed file", [](AppState& app) { app.library[0].cover_art->file_size = 60000; },
         true},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        create_app();
        Track t = make_track("/music/a.mp3");
        t.cover_art = CoverArtRef{{100, 2000, false}, 50000, 1};
        app_->library.push_back(t);
        const auto skin = last_texture_;
        read_.hold();
        request(0);
        ASSERT_TRUE(read_.wait_for_reads(1));
        c.apply(*app_);
        read_.release();
        until_taken();
        EXPECT_FALSE(app_->cover_textures.find("/music/a.mp3"));
        EXPECT_EQ(last_texture_, skin) << "nothing uploaded";
        if (!c.track_stays) continue;
        // Not a failure: the track's new picture is read and shown.
        EXPECT_FALSE(app_->cover_textures.failed_before("/music/a.mp3", app_->library[0].cover_art));
        load(0);
        EXPECT_TRUE(app_->cover_textures.find("/music/a.mp3"));
    }
}

TEST_F(CoverTextureLoading, TheApplicationMayGoWhileAPictureIsDecoded) {
    // The reading thread holds all it uses; its result goes nowhere (the sanitizer builds check
    // that nothing freed is touched).
    read_.hold();
    request(0);
    ASSERT_TRUE(read_.wait_for_reads(1));
    app_.reset();
    read_.release();
    EXPECT_TRUE(read_.wait_for_threads_to_end());
    EXPECT_EQ(last_texture_, 1u) << "only the skin was ever uploaded";
}

// What card A drew in the last frame: its cover box's "JACKET" (its grey inside the box; the
// platter's rim has greys of every shade) and the textures it drew with.
struct CardA {
    bool jacket = false;
    std::vector<TextureId> textures;
};
CardA card_a() {
    CardA out;
    const ImDrawData* dd = ImGui::GetDrawData();
    // The default panels: DECK A's content starts at (15, 81), 450 × 205.
    const DeckCardLayout L = deck_card_layout(15.0f, 81.0f, 450.0f, 205.0f);
    const float half = L.cover_side / 2;
    const ImRect box(L.cover_centre.x - half, L.cover_centre.y - half, L.cover_centre.x + half,
                     L.cover_centre.y + half);
    for (int i = 0; i < dd->CmdListsCount; ++i) {
        const ImDrawList* dl = dd->CmdLists[i];
        const std::string_view owner = dl->_OwnerName ? dl->_OwnerName : "";
        if (owner.find("###panel/deck_a/0/contents_") == std::string_view::npos) continue;
        for (const ImDrawVert& v : dl->VtxBuffer)
            out.jacket = out.jacket || (v.col == IM_COL32(160, 160, 160, 255) && box.Contains(v.pos));
        for (const ImDrawCmd& cmd : dl->CmdBuffer) out.textures.push_back(cmd.TextureId);
    }
    return out;
}

TEST_F(CoverTextureLoading, TheCardShowsJacketUntilThePictureIsReady) {
    app_->queue = {"/music/a.mp3", "/music/plain.mp3"};
    app_->queue_position = 0;
    // The picture is on its way before the first frame asks for it.
    read_.hold();
    request(0);
    for (int i = 0; i < 3; ++i) {
        frame();
        EXPECT_TRUE(card_a().jacket);
        EXPECT_EQ(last_texture_, 1u) << "no texture but the skin's";
    }
    read_.release();
    until_taken();
    const auto cover = app_->cover_textures.find("/music/a.mp3");
    ASSERT_TRUE(cover);
    const CardA card = card_a();  // the frame that took the picture drew it
    EXPECT_FALSE(card.jacket);
    EXPECT_NE(std::find(card.textures.begin(), card.textures.end(), *cover), card.textures.end());
    EXPECT_EQ(read_.reads(), 1);
}

TEST_F(CoverTextureLoading, RemovingTheTrackOrClearingTheListsReleasesItsTexture) {
    load(0);
    const TextureId cover = *app_->cover_textures.find("/music/a.mp3");
    ListRequests remove;
    remove.remove_from_library = "/music/a.mp3";
    apply_list_requests(*app_, remove, {});
    EXPECT_FALSE(app_->cover_textures.find("/music/a.mp3"));
    frame();
    EXPECT_EQ(deleted_textures_, std::vector<TextureId>{cover});

    Track t = make_track("/music/b.mp3");
    t.cover_art = CoverArtRef{};
    app_->library.push_back(t);
    load(app_->library.size() - 1);
    ASSERT_TRUE(app_->cover_textures.find("/music/b.mp3"));
    ListRequests clear;
    clear.clear_all = true;
    apply_list_requests(*app_, clear, {});
    EXPECT_EQ(app_->cover_textures.size(), 0u);
    frame();
    EXPECT_EQ(deleted_textures_.size(), 2u);
}

TEST_F(CoverTextureLoading, ThePictureIsKeptWithinTheGpuLimit) {
    app_->platform.max_texture_size = 4;
    load(0);
    EXPECT_FALSE(app_->cover_textures.find("/music/a.mp3"));
    EXPECT_TRUE(app_->cover_textures.failed_before("/music/a.mp3", app_->library[0].cover_art));
    EXPECT_EQ(last_texture_, 1u);
}

TEST_F(CoverTextureLoading, ReleasedTexturesGoOnlyAfterTheFrameHasBeenRendered) {
    load(0);
    const TextureId cover = *app_->cover_textures.find("/music/a.mp3");
    // The track leaves the library in the middle of a frame whose draw lists may still show it.
    app_->cover_textures.release("/music/a.mp3");
    EXPECT_FALSE(app_->cover_textures.find("/music/a.mp3"));
    EXPECT_TRUE(deleted_textures_.empty());
    frame();
    EXPECT_EQ(deleted_textures_, std::vector<TextureId>{cover});

    // Emptied cache: the same; and what is left goes with the application object.
    load(0);
    const TextureId again = *app_->cover_textures.find("/music/a.mp3");
    app_->cover_textures.clear();
    EXPECT_EQ(deleted_textures_.size(), 1u);
    frame();
    EXPECT_EQ(deleted_textures_.back(), again);
    load(0);
    const TextureId last = *app_->cover_textures.find("/music/a.mp3");
    app_.reset();
    EXPECT_EQ(deleted_textures_.back(), last);
}

}  // namespace
}  // namespace qv::testing

namespace qv::testing {
namespace {

// An MP3 whose tag carries `cover` as its picture, made by ffmpeg.
bool mp3_with_cover(const std::filesystem::path& mp3, const Bytes& cover, const char* ext) {
    const auto picture = mp3.parent_path() / (mp3.stem().string() + "-cover." + ext);
    std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(cover.data()),
                                                   static_cast<std::streamsize>(cover.size()));
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=1 -i '" +
                            picture.string() + "' -map 0:a -map 1:v -c:a libmp3lame -c:v copy -id3v2_version 3 "
                            "-disposition:v attached_pic '" + mp3.string() + "'";
    return std::system(cmd.c_str()) == 0 && std::filesystem::exists(mp3);
}

TEST_F(CoverTextureLoading, TheCardsLoadThePicturesOfTheirTracksFromTheFiles) {
    const auto a = dir_ / "with-png.mp3";
    const auto b = dir_ / "with-jpeg.mp3";
    ASSERT_TRUE(mp3_with_cover(a, picture("png", 32, 32), "png"));
    ASSERT_TRUE(mp3_with_cover(b, picture("jpg", 40, 30), "jpg"));
    ASSERT_NO_FATAL_FAILURE(put_on_the_cards(a, b));
    frame();
    EXPECT_TRUE(app_->cover_textures.decoding());
    EXPECT_EQ(app_->cover_textures.size(), 0u) << "a picture comes with a later frame";
    ASSERT_TRUE(frames_until([&] {
        return app_->cover_textures.find(a.string()) && app_->cover_textures.find(b.string());
    }));
    EXPECT_EQ(last_texture_, 3u);
    frame();
    EXPECT_FALSE(app_->cover_textures.decoding());
    EXPECT_EQ(last_texture_, 3u) << "each picture is decoded once";
}

// An MP3 of `audio` (MPEG frames) whose ID3v2.3 tag carries `picture` as its picture: written
// here, since ffmpeg would decode the picture on its way.
void write_tagged_mp3(const std::filesystem::path& mp3, const Bytes& picture, const std::string& audio) {
    const Bytes apic = id3::cat({{0}, id3::bytes("image/jpeg"), {0, 3, 0}, picture});
    const Bytes tag_bytes = id3::tag(3, 0, id3::frame23("APIC", apic));
    std::ofstream out(mp3, std::ios::binary);
    out.write(reinterpret_cast<const char*>(tag_bytes.data()), static_cast<std::streamsize>(tag_bytes.size()));
    out << audio;
}

// One second of MPEG audio frames, no tag.
std::string mp3_body(const std::filesystem::path& dir) {
    const auto body = dir / "body.mp3";
    if (!run_quiet("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=1 -c:a libmp3lame -id3v2_version 0 " +
                   shell_quote(body.string())))
        return {};
    return read_all(body);
}

TEST_F(CoverTextureLoading, HostilePicturesInATagShowNoCover) {
    // Pictures that once made the decoder read uninitialised tables or write out of bounds, or
    // spend seconds and hundreds of megabytes, as the picture frame of a real MP3: refused (the
    // card shows "JACKET"), with no memory error in the sanitizer builds.
    const auto card = dir_ / "card.jpg";
    const std::string audio = mp3_body(dir_);
    ASSERT_FALSE(audio.empty());
    ASSERT_TRUE(run_quiet("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 " +
                          shell_quote(card.string())));
    const std::string jpeg_text = read_all(card);
    Bytes undeclared_table(jpeg_text.begin(), jpeg_text.end());
    bool edited = false;
    for (std::size_t i = 2; i + 6 < undeclared_table.size() && !edited;) {
        if (undeclared_table[i + 1] == 0xDA) {
            undeclared_table[i + 6] = 0x33;  // the scan's first component: DC and AC table 3, never declared
            edited = true;
        }
        i += 2 + (static_cast<std::size_t>(undeclared_table[i + 2]) << 8 | undeclared_table[i + 3]);
    }
    ASSERT_TRUE(edited);
    const Bytes nine_bytes = {0xFF, 0xD8, 0xFF, 0xC4, 0xFF, 0xFD, 0x00, 0xFF, 0x36};
    // A progressive JPEG whose last scan (from its marker to the end of the picture) comes 100
    // times more: each costs a walk over the whole picture.
    const auto plain = dir_ / "plain.ppm";
    const auto progressive = dir_ / "progressive.jpg";
    ASSERT_TRUE(run_quiet("ffmpeg -nostdin -y -f lavfi -i testsrc=size=256x256:rate=1 -frames:v 1 " +
                          shell_quote(plain.string())));
    ASSERT_TRUE(run_quiet("cjpeg -progressive -outfile " + shell_quote(progressive.string()) + " " +
                          shell_quote(plain.string())));
    const std::string progressive_text = read_all(progressive);
    Bytes repeated_scans(progressive_text.begin(), progressive_text.end() - 2);
    const std::size_t last_scan = progressive_text.rfind("\xFF\xDA");
    ASSERT_NE(last_scan, std::string::npos);
    for (int i = 0; i < 100; ++i)
        repeated_scans.insert(repeated_scans.end(), progressive_text.begin() + static_cast<std::ptrdiff_t>(last_scan),
                              progressive_text.end() - 2);
    repeated_scans.insert(repeated_scans.end(), {0xFF, 0xD9});
    // 4096 x 4096 at 32 bits per pixel in runs of 8-bit indices, which only 8-bit pixels may
    // have: a run of 255 pixels and the end of the picture, 58 bytes for 64 MB of black.
    Bytes runs_at_32_bits = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
                             40, 0, 0, 0, 0, 0x10, 0, 0, 0, 0x10, 0, 0, 1, 0, 32, 0, 1, 0, 0, 0,
                             4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             0xFF, 0x00, 0x00, 0x01};

    // And the hostile examples kept with the platform tests: frame headers without a scan, runs
    // that end early, compressed data after the last row.
    std::vector<Bytes> pictures = {nine_bytes, undeclared_table, repeated_scans, runs_at_32_bits};
    for (const char* name : {"jpeg_no_scan_4096.jpg", "jpeg_ten_frame_headers_4096.jpg",
                             "bmp_rle8_8bit_4096x4096_68_bytes.bmp", "bmp_rle8_32bit_4096x4096_60_bytes.bmp",
                             "png_1x1_16MB_of_zeros_after_the_row.png", "progressive_scan_repeated_100.jpg"}) {
        const std::string text = read_all(std::filesystem::path(QV_TEST_PICTURES) / name);
        ASSERT_FALSE(text.empty()) << name;
        pictures.emplace_back(text.begin(), text.end());
    }

    app_->library = TrackList{};
    std::vector<std::string> paths;
    for (const Bytes& picture : pictures) {
        const auto mp3 = dir_ / ("hostile-" + std::to_string(paths.size()) + ".mp3");
        write_tagged_mp3(mp3, picture, audio);
        paths.push_back(mp3.string());
    }
    add_tracks_to_library(app_->lists(), app_->analysis(), app_->layout_state(), app_->platform, paths);
    ASSERT_EQ(app_->library.size(), pictures.size());
    auto failed = [&](const std::string& path) {
        const Track& t = app_->library[*app_->library.find(path)];
        return app_->cover_textures.failed_before(t.path, t.cover_art);
    };
    // Two at a time on the cards, as a show goes on.
    for (std::size_t first = 0; first < paths.size(); first += 2) {
        app_->queue = {paths[first], paths[first + 1]};
        app_->queue_position = 0;
        ASSERT_TRUE(frames_until([&] { return failed(paths[first]) && failed(paths[first + 1]); }));
    }
    for (const Track& t : app_->library) EXPECT_TRUE(t.cover_art) << t.path;
    EXPECT_EQ(app_->cover_textures.size(), 0u);
    EXPECT_EQ(last_texture_, 1u) << "only the skin was uploaded";
}

TEST_F(CoverTextureLoading, APictureGivenUpShowsJacketAndTheOtherDecksCoverStillComes) {
    // DECK A's picture is a 1 x 1 PNG whose compressed data begins with 31 MB of empty blocks,
    // each with codes of its own: seconds of inflating for no pixel, given up at the cover
    // budget. DECK B's picture, asked for after it and decoded on the same thread after it, still
    // comes.
    const Bytes costly = png::with_empty_coded_blocks(2'700'000);
    const auto alone = decode_cover_picture(costly, kMaxCoverSide);
    ASSERT_FALSE(alone);
    EXPECT_EQ(alone.error().find("picture given up"), 0u) << alone.error();
    const std::string audio = mp3_body(dir_);
    ASSERT_FALSE(audio.empty());
    const auto a = dir_ / "given-up.mp3";
    const auto b = dir_ / "legal.mp3";
    write_tagged_mp3(a, costly, audio);
    write_tagged_mp3(b, picture("jpg", 40, 30), audio);
    ASSERT_NO_FATAL_FAILURE(put_on_the_cards(a, b));
    const Track& given_up = app_->library[*app_->library.find(a.string())];
    ASSERT_TRUE(frames_until([&] {
        return app_->cover_textures.failed_before(given_up.path, given_up.cover_art) &&
               app_->cover_textures.find(b.string());
    }, std::chrono::seconds(120)));
    frame();
    EXPECT_TRUE(card_a().jacket);
    EXPECT_FALSE(app_->cover_textures.find(a.string()));
    EXPECT_EQ(last_texture_, 2u) << "the skin and DECK B's cover";
}

}  // namespace
}  // namespace qv::testing
