// Cover pictures: decoding with the size checked first, one texture per track, failures not
// retried every frame, and textures given back only after the frame that may draw them.
#include "app/decks/cover_textures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include <stb_image_write.h>

#include "app/lists/add_tracks.h"
#include "app/lists/list_edit.h"
#include "app/support/app_fixture.h"
#include "support/id3_bytes.h"
#include "support/shell.h"
#include "support/temp_dir.h"

namespace qv::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Callback for the stb writers, which may deliver one picture in several pieces. It therefore
// appends and never replaces, and the context pointer has to be a Bytes.
void append(void* ctx, void* data, int size) {
    auto* out = static_cast<Bytes*>(ctx);
    out->insert(out->end(), static_cast<std::uint8_t*>(data), static_cast<std::uint8_t*>(data) + size);
}

// A w × h picture: red rising to the right, blue down, green 40.
Bytes picture(const char* format, int w, int h) {
    // The width is widened before the multiplication, so the product is computed as size_t and not
    // as int. Each pixel takes three bytes, without alpha.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            // For a width of 16 the last column gives 15 · 255 / 15 = 255. The max() keeps the
            // divisor at 1 for a picture one pixel wide, and the line for the height does the
            // same.
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(w - 1, 1));
            p[1] = 40;
            p[2] = static_cast<std::uint8_t>(y * 255 / std::max(h - 1, 1));
        }
    // Stays empty if the format is none of the three names below.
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
        // The source has three channels but the result has four per pixel: 16 · 8 · 4 = 512 bytes.
        ASSERT_EQ(decoded->rgba.size(), 16u * 8 * 4);
        // Top-right pixel: full red, no blue, opaque.
        const std::uint8_t* p = &decoded->rgba[15 * 4];
        // The margin of 8 is for JPEG, which does not keep colours exactly.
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
    // The number 5000 is 0x1388, stored with its highest byte first as PNG requires.
    const std::uint8_t side[4] = {0x00, 0x00, 0x13, 0x88};
    // A PNG has an 8-byte signature, then the length and type of the header chunk with 4 bytes
    // each. The width therefore starts at byte 16 and the height at byte 20.
    std::memcpy(&claims_huge[16], side, 4);
    std::memcpy(&claims_huge[20], side, 4);
    struct Case {
        const char* name;
        Bytes bytes;
        // The limit is set per case so that a small picture can exceed it: 65 pixels against a
        // limit of 64 stands for a GPU with small textures.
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
    // The limit itself is still allowed. Together with the case that is one pixel wider, this pins
    // the boundary.
    EXPECT_TRUE(decode_cover_picture(picture("png", kMaxCoverSide, 1), kMaxCoverSide));
}

class CoverTextureLoading : public AppFixture {
protected:
    // The base set-up has to run first because it provides app_. The two tracks take index 0, with
    // a picture reference, and index 1, without one; the tests refer to them by these numbers.
    void SetUp() override {
        AppFixture::SetUp();
        Track t = make_track("/music/a.mp3");
        t.cover_art = CoverArtRef{{100, 2000, false}, 50000, 1};
        app_->library.push_back(t);
        app_->library.push_back(make_track("/music/plain.mp3"));  // no picture in its tag
    }

    // A reader that counts its calls and hands out `bytes_`.
    CoverReader reader() {
        // The lambda reads the fixture's members at the time of each call, so a test can change
        // read_ok_ or bytes_ between two loads, even with a reader made earlier.
        return [this](const Track&) -> std::expected<Bytes, std::string> {
            ++reads_;
            if (!read_ok_) return std::unexpected("file changed since its tag was read");
            return bytes_;
        };
    }

    int reads_ = 0;
    bool read_ok_ = true;
    Bytes bytes_ = picture("png", 8, 8);
};

TEST_F(CoverTextureLoading, OneTexturePerTrack) {
    load_cover_texture(app_->cover_textures, app_->library, app_->platform, 0, reader());
    load_cover_texture(app_->cover_textures, app_->library, app_->platform, 0, reader());
    EXPECT_EQ(reads_, 1);
    ASSERT_TRUE(app_->cover_textures.find("/music/a.mp3"));
    // The doubled slash is another spelling of the same path, so the lookup has to lead to the
    // same texture.
    EXPECT_EQ(app_->cover_textures.find("/music//a.mp3"), app_->cover_textures.find("/music/a.mp3"));
    // The fixture's texture ids count up from 1, so last_texture_ also tells how many textures
    // have been created.
    EXPECT_EQ(last_texture_, 2u);  // the skin, then the cover

    load_cover_texture(app_->cover_textures, app_->library, app_->platform, 1, reader());  // no picture: nothing read
    load_cover_texture(app_->cover_textures, app_->library, app_->platform, 7, reader());  // past the end
    EXPECT_EQ(reads_, 1);
    EXPECT_EQ(app_->cover_textures.size(), 1u);
}

TEST_F(CoverTextureLoading, AFailedPictureIsNotTriedAgainUntilItsTrackIsRebuilt) {
    // Covers both ways to fail: the decoder refuses the bytes, or the reader returns an error.
    // Either one has to be remembered.
    for (bool unreadable : {false, true}) {
        SCOPED_TRACE(unreadable ? "unreadable file" : "broken picture");
        Track t = app_->library[0];
        // Each pass uses its own path, so a failure remembered in the first cannot affect the
        // second.
        t.path = unreadable ? "/music/gone.mp3" : "/music/broken.mp3";
        app_->library.push_back(t);
        const std::size_t index = app_->library.size() - 1;
        reads_ = 0;
        read_ok_ = !unreadable;
        bytes_ = {0x89, 'P', 'N', 'G', 1, 2, 3};
        // Five calls stand for five frames in which the card asks for its picture. One read means
        // that the failure was remembered after the first.
        for (int frame = 0; frame < 5; ++frame) load_cover_texture(app_->cover_textures, app_->library, app_->platform, index, reader());
        EXPECT_EQ(reads_, 1);
        EXPECT_FALSE(app_->cover_textures.find(t.path));

        // The track read again from a changed file has a new picture reference: tried once more.
        read_ok_ = true;
        bytes_ = picture("jpg", 8, 8);
        // A failure is remembered together with the picture reference, not for the path alone.
        // Changing the file size from 50000 to 60000 makes the reference differ, which permits
        // another attempt.
        app_->library[index].cover_art->file_size = 60000;
        load_cover_texture(app_->cover_textures, app_->library, app_->platform, index, reader());
        EXPECT_EQ(reads_, 2);
        EXPECT_TRUE(app_->cover_textures.find(t.path));
    }
}

TEST_F(CoverTextureLoading, RemovingTheTrackOrClearingTheListsReleasesItsTexture) {
    load_cover_texture(app_->cover_textures, app_->library, app_->platform, 0, reader());
    // The id is copied now because the lookup finds nothing once the track has been removed.
    const TextureId cover = *app_->cover_textures.find("/music/a.mp3");
    ListRequests remove;
    remove.remove_from_library = "/music/a.mp3";
    apply_list_requests(*app_, remove, {});
    EXPECT_FALSE(app_->cover_textures.find("/music/a.mp3"));
    frame();
    EXPECT_EQ(deleted_textures_, std::vector<TextureId>{cover});

    Track t = make_track("/music/b.mp3");
    // A default reference is enough: the load asks only whether the track has one, and the bytes
    // come from the test's reader.
    t.cover_art = CoverArtRef{};
    app_->library.push_back(t);
    load_cover_texture(app_->cover_textures, app_->library, app_->platform, app_->library.size() - 1, reader());
    ListRequests clear;
    clear.clear_all = true;
    apply_list_requests(*app_, clear, {});
    EXPECT_EQ(app_->cover_textures.size(), 0u);
    frame();
    // Clearing adds one deletion to the one from the removal. The cache is already empty before
    // this frame, but the texture itself is given back during it.
    EXPECT_EQ(deleted_textures_.size(), 2u);
}

TEST_F(CoverTextureLoading, ThePictureIsKeptWithinTheGpuLimit) {
    // The GPU limit of 4 is below the 8 × 8 picture and far below the general limit. The picture
    // is refused, not scaled down, so the skin remains the only texture.
    app_->platform.max_texture_size = 4;
    load_cover_texture(app_->cover_textures, app_->library, app_->platform, 0, reader());
    EXPECT_FALSE(app_->cover_textures.find("/music/a.mp3"));
    EXPECT_EQ(last_texture_, 1u);
}

TEST_F(CoverTextureLoading, ReleasedTexturesGoOnlyAfterTheFrameHasBeenRendered) {
    load_cover_texture(app_->cover_textures, app_->library, app_->platform, 0, reader());
    const TextureId cover = *app_->cover_textures.find("/music/a.mp3");
    // The track leaves the library in the middle of a frame whose draw lists may still show it.
    app_->cover_textures.release("/music/a.mp3");
    // Releasing works in two stages: the lookup fails at once, while the deletion waits until a
    // frame has been rendered. Deleting right away could leave the current draw lists with an id
    // that is no longer valid.
    EXPECT_FALSE(app_->cover_textures.find("/music/a.mp3"));
    EXPECT_TRUE(deleted_textures_.empty());
    frame();
    EXPECT_EQ(deleted_textures_, std::vector<TextureId>{cover});

    // Emptied cache: the same; and what is left goes with the application object.
    load_cover_texture(app_->cover_textures, app_->library, app_->platform, 0, reader());
    const TextureId again = *app_->cover_textures.find("/music/a.mp3");
    app_->cover_textures.clear();
    // Still the one deletion from before: clear() also just hands its textures over to wait for
    // the next frame.
    EXPECT_EQ(deleted_textures_.size(), 1u);
    frame();
    EXPECT_EQ(deleted_textures_.back(), again);
    load_cover_texture(app_->cover_textures, app_->library, app_->platform, 0, reader());
    const TextureId last = *app_->cover_textures.find("/music/a.mp3");
    // No frame runs after this, so destroying the application object has to delete the remaining
    // texture itself. The list of deletions belongs to the fixture and can still be read
    // afterwards.
    app_.reset();
    EXPECT_EQ(deleted_textures_.back(), last);
}

}  // namespace
}  // namespace qv::testing

namespace qv::testing {
namespace {

// An MP3 whose tag carries `cover` as its picture, made by ffmpeg.
bool mp3_with_cover(const std::filesystem::path& mp3, const Bytes& cover, const char* ext) {
    // The name is derived from the MP3's own stem, so two files made in the same directory do not
    // overwrite each other's picture.
    const auto picture = mp3.parent_path() / (mp3.stem().string() + "-cover." + ext);
    // The stream is a temporary that is closed at the end of this statement, so the picture is
    // completely on disk before ffmpeg opens it.
    std::ofstream(picture, std::ios::binary).write(reinterpret_cast<const char*>(cover.data()),
                                                   static_cast<std::streamsize>(cover.size()));
    // Takes the sound from the generated tone and the picture from the file. Copying the video
    // stream keeps the picture in its own format, and the disposition marks it as an attached
    // cover, not as a film.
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
    // Drops the tracks from the set-up, since their paths have no files behind them and this test
    // reads real ones.
    app_->library = TrackList{};
    add_tracks_to_library(*app_, *app_, *app_, app_->platform, std::vector<std::string>{a.string(), b.string()});
    ASSERT_EQ(app_->library.size(), 2u);
    ASSERT_TRUE(app_->library[0].cover_art);
    app_->queue = {a.string(), b.string()};
    app_->queue_position = 0;
    frame();  // card A shows the first entry, card B the next
    EXPECT_TRUE(app_->cover_textures.find(a.string()));
    EXPECT_TRUE(app_->cover_textures.find(b.string()));
    // The skin and two covers make three. The same number after another frame shows that neither
    // card uploaded its picture again.
    EXPECT_EQ(last_texture_, 3u);
    frame();
    EXPECT_EQ(last_texture_, 3u) << "each picture is decoded once";
}

TEST_F(CoverTextureLoading, HostilePicturesInATagShowNoCover) {
    // Pictures that once made the decoder read uninitialised tables or write out of bounds, as
    // the picture frame of a real MP3: refused (the card shows "JACKET"), with no memory error
    // in the sanitizer builds.
    const auto body = dir_ / "body.mp3";
    const auto card = dir_ / "card.jpg";
    // Version 0 tells ffmpeg to write no ID3v2 tag, so the tag built below can be put in front and
    // is the only one at the start of the file.
    ASSERT_TRUE(run_quiet("ffmpeg -nostdin -y -f lavfi -i sine=frequency=440:duration=1 -c:a libmp3lame "
                          "-id3v2_version 0 " + shell_quote(body.string())));
    ASSERT_TRUE(run_quiet("ffmpeg -nostdin -y -f lavfi -i testsrc=size=64x48:rate=1 -frames:v 1 " +
                          shell_quote(card.string())));
    const std::string audio = read_all(body);
    const std::string jpeg_text = read_all(card);
    Bytes undeclared_table(jpeg_text.begin(), jpeg_text.end());
    bool edited = false;
    // Walks the JPEG from segment to segment, starting after the two-byte start marker. Bytes i +
    // 2 and i + 3 hold a length that includes itself but not the marker: a segment at 2 with
    // length 16 leads to 2 + 2 + 16 = 20. The bound on i + 6 covers all the bytes read and the one
    // written.
    for (std::size_t i = 2; i + 6 < undeclared_table.size() && !edited;) {
        if (undeclared_table[i + 1] == 0xDA) {
            // After the marker, the length, the component count and the component's id, this byte
            // names the tables: the upper four bits for DC, the lower four for AC.
            undeclared_table[i + 6] = 0x33;  // the scan's first component: DC and AC table 3, never declared
            edited = true;
        }
        i += 2 + (static_cast<std::size_t>(undeclared_table[i + 2]) << 8 | undeclared_table[i + 3]);
    }
    // Without this check, a file in which no scan was found would go on as an intact JPEG and test
    // nothing.
    ASSERT_TRUE(edited);
    const Bytes nine_bytes = {0xFF, 0xD8, 0xFF, 0xC4, 0xFF, 0xFD, 0x00, 0xFF, 0x36};

    app_->library = TrackList{};
    std::vector<std::string> paths;
    for (const Bytes& picture : {nine_bytes, undeclared_table}) {
        // The frame's body is a text encoding byte, the MIME type with its closing zero, the
        // picture type, an empty description with its closing zero, and then the picture.
        const Bytes apic = id3::cat({{0}, id3::bytes("image/jpeg"), {0, 3, 0}, picture});
        const Bytes tag_bytes = id3::tag(3, 0, id3::frame23("APIC", apic));
        const auto mp3 = dir_ / ("hostile-" + std::to_string(paths.size()) + ".mp3");
        std::ofstream out(mp3, std::ios::binary);
        out.write(reinterpret_cast<const char*>(tag_bytes.data()), static_cast<std::streamsize>(tag_bytes.size()));
        out << audio;
        // Closing writes out what is still buffered; the library reads the file while this
        // function is still running.
        out.close();
        paths.push_back(mp3.string());
    }
    add_tracks_to_library(*app_, *app_, *app_, app_->platform, paths);
    ASSERT_EQ(app_->library.size(), 2u);
    // Both tags were read and a picture was found in each, so a missing cover below is the
    // decoder's refusal and not a failure to parse the tag.
    ASSERT_TRUE(app_->library[0].cover_art);
    ASSERT_TRUE(app_->library[1].cover_art);
    app_->queue = paths;
    app_->queue_position = 0;
    frame();
    // The second frame asks for the same pictures again and must still leave no texture behind.
    frame();
    EXPECT_EQ(app_->cover_textures.size(), 0u);
    EXPECT_EQ(last_texture_, 1u) << "only the skin was uploaded";
    // Also asks for the remembered failure, because an empty cache alone would look the same if
    // the cards had never tried to load the pictures.
    for (const Track& t : app_->library) EXPECT_TRUE(app_->cover_textures.failed_before(t.path, t.cover_art)) << t.path;
}

}  // namespace
}  // namespace qv::testing
