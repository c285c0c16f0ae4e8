/*
 * Feeds hand-built ID3v2 tags to the parser, from memory and from disk, and compares what comes
 * back with what was put in. Text frames are mostly checked through summary, which flattens a
 * parse into strings. Pictures take two steps: the parse yields a frame holding a reference, and
 * id3_picture_bytes or read_id3_picture turns that reference into bytes, so it must be used with
 * the same file it came from. The last tests cover frames at awkward offsets, very long tags and
 * damaged input.
 */
#include "platform/id3_tag.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/support/fixtures.h"
#include "support/id3_bytes.h"

namespace qv::platform {
namespace {

using namespace qv::testing::id3;

// Every frame these tests look at: the library's, and a few it never reads.
constexpr std::string_view kIds[] = {"TIT2", "TPE1", "TALB", "TCON", "TYER", "TBPM", "TXXX", "COMM"};
// Pictures are asked for by the flag and not by id, which is why APIC is missing from kIds and
// still turns up in the results.
const Id3Wanted kWanted{kIds, true};

// The frames of a tag as "ID=text" (or "ID" with no text, "ID[pic]" for a picture).
std::vector<std::string> summary(const Bytes& file) {
    auto t = parse_id3_tag(file, kWanted);
    // A failed parse becomes a one-entry list, so rows that expect an error and rows that expect
    // frames fit the same table.
    if (!t) return {"error: " + t.error()};
    std::vector<std::string> out;
    // Text that is present but empty would give "TIT2=", while a frame without text gives "TIT2";
    // the rows rely on that difference.
    for (const auto& f : t->frames) out.push_back(f.id + (f.text ? "=" + *f.text : "") + (f.picture ? "[pic]" : ""));
    return out;
}

using Frames = std::vector<std::string>;

TEST(Id3Tag, FramesAsStoredInEveryVersion) {
    const Bytes jp = bytes("\xE6\xAA\xB8\xE6\xAA\xAC");  // 檸檬
    struct Case {
        const char* name;
        // Strings with inner zeros are built with an explicit length, since a plain literal would
        // stop at the first zero: "A\0B\0" with length 4 is two terminated strings and is read as
        // "A/B". For UTF-16 the pair B8 6A, low byte first, is U+6AB8, which is E6 AA B8 in UTF-8;
        // the row without a mark expects the same low-byte-first order.
        Bytes file;
        // A list with no entries means a tag that parsed and held nothing, which is not the same
        // as the error expected when there is no tag. A wanted frame whose text can't be used is
        // still listed by its bare id, as for compressed data or encoding 7.
        Frames frames;
    } cases[] = {
        {"2.3, Latin-1 and a terminator", tag(3, 0, cat({frame23("TIT2", latin1(std::string("Caf\xE9\0", 5))), frame23("TYER", latin1("02001"))})),
         {"TIT2=Caf\xC3\xA9", "TYER=02001"}},
        {"2.3, UTF-16 little-endian with its mark", tag(3, 0, frame23("TPE1", {1, 0xFF, 0xFE, 'A', 0, 0xB8, 0x6A, 0, 0})),
         {"TPE1=A\xE6\xAA\xB8"}},
        {"2.3, UTF-16 big-endian mark", tag(3, 0, frame23("TPE1", {1, 0xFE, 0xFF, 0, 'A', 0x6A, 0xB8})), {"TPE1=A\xE6\xAA\xB8"}},
        {"2.3, UTF-16 without a mark", tag(3, 0, frame23("TPE1", {1, 'A', 0, 'B', 0})), {"TPE1=AB"}},
        {"2.4, UTF-16BE and UTF-8", tag(4, 0, cat({frame24("TALB", {2, 0x6A, 0xB8}), frame24("TCON", utf8("(13)Rock"))})),
         {"TALB=\xE6\xAA\xB8", "TCON=(13)Rock"}},
        {"2.4, a list of strings", tag(4, 0, frame24("TPE1", utf8(std::string("A\0B\0", 4)))), {"TPE1=A/B"}},
        {"2.4, blanks kept", tag(4, 0, frame24("TBPM", latin1(" 128 "))), {"TBPM= 128 "}},
        {"2.2 ids become their 2.3 names", tag(2, 0, cat({frame22("TT2", latin1("T")), frame22("TP1", latin1("A")),
                                                          frame22("TBP", latin1("90")), frame22("TYE", latin1("1999"))})),
         {"TIT2=T", "TPE1=A", "TBPM=90", "TYER=1999"}},
        {"only the first frame of an id", tag(3, 0, cat({frame23("TIT2", latin1("one")), frame23("TIT2", latin1("two"))})),
         {"TIT2=one"}},
        {"frames nobody reads are passed over", tag(3, 0, cat({frame23("PRIV", latin1("p")), frame23("TIT2", latin1("T")),
                                                               frame23("TSSE", latin1("enc"))})),
         {"TIT2=T"}},
        {"a zero-size frame hides nothing", tag(3, 0, cat({frame23("TIT2", {}), frame23("TPE1", latin1("A"))})),
         {"TIT2", "TPE1=A"}},
        {"a text frame with a bad encoding holds no text", tag(3, 0, frame23("TIT2", {7, 'x'})), {"TIT2"}},
        {"user texts and other frames hold no text", tag(3, 0, cat({frame23("TXXX", latin1("d")), frame23("COMM", latin1("c"))})),
         {"TXXX", "COMM"}},
        {"padding ends the frames", tag(3, 0, cat({frame23("TIT2", latin1("T")), Bytes(20, 0)})), {"TIT2=T"}},
        {"a frame running past the tag ends them", tag(3, 0, cat({frame23("TIT2", latin1("T")), bytes("TPE1"), be(999, 4), {0, 0}, latin1("A")})),
         {"TIT2=T"}},
        {"a tag larger than the file is read as far as it goes",
         tag(3, 0, cat({frame23("TIT2", latin1("T")), frame23("TPE1", latin1("A"))}), 100000), {"TIT2=T", "TPE1=A"}},
        {"2.3 extended header", tag(3, 0x40, cat({be(6, 4), {0, 0}, be(0, 4), frame23("TIT2", latin1("T"))})), {"TIT2=T"}},
        {"2.4 extended header", tag(4, 0x40, cat({sync_safe(6), {1, 0}, frame24("TIT2", latin1("T"))})), {"TIT2=T"}},
        {"2.3 compressed and grouped frames",
         tag(3, 0, cat({frame23("TIT2", latin1("zz"), 0x80), frame23("TPE1", cat({{7}, latin1("G")}), 0x20)})),
         {"TIT2", "TPE1=G"}},
        {"2.4 data length and group id", tag(4, 0, frame24("TIT2", cat({{9}, sync_safe(2), latin1("T")}), 0x41)), {"TIT2=T"}},
        {"2.3 whole-tag unsynchronisation", tag(3, 0x80, unsync(frame23("TIT2", {0, 'a', 0xFF, 0xE0, 'b'}))),
         {"TIT2=a\xC3\xBF\xC3\xA0" "b"}},
        {"2.4 frame unsynchronisation", tag(4, 0, frame24("TIT2", unsync({0, 0xFF, 0xFF, 0}), 0x02)), {"TIT2=\xC3\xBF\xC3\xBF"}},
        {"Japanese UTF-8", tag(4, 0, frame24("TIT2", cat({{3}, jp}))), {"TIT2=\xE6\xAA\xB8\xE6\xAA\xAC"}},
        {"invalid UTF-8 repaired", tag(4, 0, frame24("TIT2", utf8("a\xFF"))), {"TIT2=a\xEF\xBF\xBD"}},
        {"no tag", bytes("\xFF\xFB\x90\x00 an MPEG frame"), {"error: no ID3v2 tag"}},
        {"2.2 compressed tag", tag(2, 0x40, frame22("TT2", latin1("T"))), {"error: compressed ID3v2.2 tag"}},
        {"a size that is not sync-safe", cat({bytes("ID3"), {3, 0, 0, 0x80, 0, 0, 0}}), {"error: damaged ID3v2 header"}},
        {"an empty tag", tag(3, 0, {}), {}},
    };
    // Whole lists are compared, so a frame too many or in another order fails as well as a wrong
    // text.
    for (const auto& c : cases) EXPECT_EQ(summary(c.file), c.frames) << c.name;
}

Bytes image_with_sync_bytes() {
    Bytes img = bytes("\x89PNG\r\n\x1A\n");
    // The counter is cut to one byte, so a 0xFF is followed by 0xE2 at i = 226 and by 0x00 at i =
    // 256. These are the two kinds of pair that unsynchronisation has to break up, and a reader
    // that undoes it wrongly returns a different image.
    for (int i = 0; i < 300; ++i) img.push_back(static_cast<std::uint8_t>(i % 3 == 0 ? 0xFF : i));
    img.push_back(0xFF);  // ends on 0xFF, which unsynchronisation follows with a zero
    return img;
}

TEST(Id3Tag, PicturesAreFoundWithoutReadingTheirBytesAndReadBackExactly) {
    const Bytes img = image_with_sync_bytes();
    // The layout is encoding, MIME type and its zero, picture type 3, description and its zero,
    // image. The description ends on 0xFF right before its terminator, so in unsynchronised form
    // an inserted zero stands next to the real one and must not be taken for it.
    const Bytes apic = cat({{0}, bytes("image/png"), {0, 3}, bytes("desc\xFF"), {0}, img});
    // A UTF-16 description ends at a zero pair on an even offset. The high byte of 'd' and the
    // first terminator byte also form a zero pair, and stopping there would leave one stray zero
    // in front of the image.
    const Bytes apic_utf16 = cat({{1}, bytes("image/jpeg"), {0, 0}, {0xFF, 0xFE, 'd', 0, 0, 0}, img});
    // The 2.2 frame has a three-letter format with no terminator, so the picture type follows
    // directly.
    const Bytes pic22 = cat({{0}, bytes("PNG"), {3}, bytes("d"), {0}, img});
    // A head longer than the first, small read of a picture frame.
    const Bytes long_desc = cat({{0}, bytes("image/png"), {0, 3}, Bytes(3000, 'x'), {0}, img});
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"2.3", tag(3, 0, cat({frame23("TIT2", latin1("T")), frame23("APIC", apic)}))},
        {"2.3 UTF-16 description", tag(3, 0, frame23("APIC", apic_utf16))},
        {"2.2 PIC", tag(2, 0, frame22("PIC", pic22))},
        {"2.3 whole-tag unsynchronisation", tag(3, 0x80, unsync(cat({frame23("TIT2", latin1("T\xFF")), frame23("APIC", apic)})))},
        {"2.4 frame unsynchronisation", tag(4, 0, frame24("APIC", unsync(apic), 0x02))},
        {"a long description", tag(3, 0, frame23("APIC", long_desc))},
        {"a long description, unsynchronised", tag(4, 0, frame24("APIC", unsync(long_desc), 0x02))},
        {"2.4 data length indicator", tag(4, 0, frame24("APIC", cat({sync_safe(static_cast<std::uint32_t>(apic.size())), apic}), 0x01))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes file = c.file;
        // These bytes lie outside the tag; a picture length that is too long would pull some of
        // them into the image and fail the comparison.
        file.insert(file.end(), 64, 0xAA);  // audio after the tag
        auto t = parse_id3_tag(file, kWanted);
        ASSERT_TRUE(t) << t.error();
        const Id3Frame* pic = nullptr;
        for (const auto& f : t->frames)
            if (f.picture && !pic) pic = &f;
        ASSERT_NE(pic, nullptr);
        // Holds for the 2.2 row too, where the stored id is PIC.
        EXPECT_EQ(pic->id, "APIC");
        auto got = id3_picture_bytes(file, *pic->picture);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, img);
    }
}

TEST(Id3Tag, MalformedPicturesAreNoPictures) {
    // A broken picture frame is left out altogether, unlike a text frame with a bad encoding,
    // which stays in the list without text.
    EXPECT_EQ(summary(tag(3, 0, frame23("APIC", cat({{0}, bytes("image/png")})))), Frames{});  // MIME never ends
    EXPECT_EQ(summary(tag(3, 0, frame23("APIC", cat({{9}, bytes("x")})))), Frames{});         // bad encoding
    // The first frame that holds a picture is the one found.
    const Bytes good = cat({{0}, bytes("image/png"), {0, 3, 0}, bytes("\x89PNG")});
    // The unusable frame must not count as the first APIC, or the good one after it would be
    // dropped as a duplicate.
    EXPECT_EQ(summary(tag(3, 0, cat({frame23("APIC", cat({{9}, bytes("x")})), frame23("APIC", good)}))), Frames{"APIC[pic]"});
    // A reference past the end of the file reads as cut short.
    const Bytes file = tag(3, 0, {});
    // The file is a bare 10-byte tag header, so 100 bytes from offset 5 can't be had and the call
    // has to report an error.
    EXPECT_FALSE(id3_picture_bytes(file, {5, 100, false}));
}

TEST(Id3Tag, ReadsRegularFilesOnlyAndNeverWaits) {
    test::ScratchDir dir;
    const Bytes img = image_with_sync_bytes();
    Bytes file = tag(3, 0, cat({frame23("TIT2", latin1("T")), frame23("APIC", cat({{0}, bytes("image/png"), {0, 3, 0}, img}))}));
    const auto path = dir / "a.mp3";
    test::write_bytes(path, std::string(file.begin(), file.end()));
    auto t = read_id3_tag(path.string(), kWanted);
    ASSERT_TRUE(t) << t.error();
    // Asserted before indexing, as frames[1] would be out of bounds if the picture had been
    // missed.
    ASSERT_EQ(t->frames.size(), 2u);
    ASSERT_TRUE(t->frames[1].picture);
    // The picture is fetched by path in a call of its own, with nothing but the reference carried
    // over from the first read.
    auto got = read_id3_picture(path.string(), *t->frames[1].picture);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, img);

    // A FIFO named like a music file must fail at once, not wait for a writer.
    const auto fifo = dir / "fifo.mp3";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto f = read_id3_tag(fifo.string(), kWanted);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error(), "not a regular file");
    EXPECT_FALSE(read_id3_tag((dir / "missing.mp3").string(), kWanted));
    // A directory is refused like the FIFO; here just the failure is checked, not its text.
    EXPECT_FALSE(read_id3_tag(dir.path().string(), kWanted));
}

TEST(Id3Tag, FramesAcrossTheReadsAreFoundWhereTheyLie) {
    // Frames before, across and after the file's first read and the blocks after it, as stored
    // and with the whole tag unsynchronised (a filler full of 0xFF makes the stored bytes differ
    // from the tag's at every block).
    test::ScratchDir dir;
    const Bytes img = image_with_sync_bytes();
    const Bytes apic = cat({{0}, bytes("image/png"), {0, 3}, Bytes(300, 'd'), {0}, img});
    for (bool unsynchronised : {false, true}) {
        // As stored, the filler starts at byte 32: 10 for the tag header, 12 for TIT2 and 10 for
        // the TXXX header. A filler of 990 therefore puts the TPE1 header at bytes 1022 to 1031,
        // and one of 4060 puts it at 4092 to 4101, across the 1024 and 4096 marks.
        for (std::size_t filler : {0u, 990u, 1002u, 1012u, 4060u, 5100u, 20000u, 70000u, 150000u}) {
            SCOPED_TRACE(std::to_string(filler) + (unsynchronised ? " unsynchronised" : ""));
            Bytes text(filler, 'x');
            for (std::size_t i = 0; i < text.size(); i += 5) text[i] = 0xFF;
            const Bytes frames = cat({frame23("TIT2", latin1("T")), frame23("TXXX", text), frame23("TPE1", latin1("A")),
                                      frame23("APIC", apic), frame23("TALB", latin1("B"))});
            Bytes file = unsynchronised ? tag(3, 0x80, unsync(frames)) : tag(3, 0, frames);
            file.insert(file.end(), 100, 0xAA);
            const auto path = dir / ("f" + std::to_string(filler) + (unsynchronised ? "u" : "") + ".mp3");
            test::write_bytes(path, std::string(file.begin(), file.end()));
            auto from_file = read_id3_tag(path.string(), kWanted);
            ASSERT_TRUE(from_file) << from_file.error();
            std::vector<std::string> got;
            for (const auto& f : from_file->frames) got.push_back(f.id + (f.text ? "=" + *f.text : "") + (f.picture ? "[pic]" : ""));
            EXPECT_EQ(got, (Frames{"TIT2=T", "TXXX", "TPE1=A", "APIC[pic]", "TALB=B"}));
            ASSERT_EQ(from_file->frames.size(), 5u);
            ASSERT_TRUE(from_file->frames[3].picture);
            EXPECT_EQ(read_id3_picture(path.string(), *from_file->frames[3].picture).value(), img);
            auto from_memory = parse_id3_tag(file, kWanted);
            ASSERT_TRUE(from_memory);
            // The reference must not depend on how the tag was read, so reading in pieces has to
            // give the same one as parsing the whole file in memory.
            EXPECT_EQ(from_memory->frames[3].picture, from_file->frames[3].picture);
        }
    }
}

TEST(Id3Tag, ATagOfManyFramesKeepsOnlyWhatIsAskedFor) {
    // 200,000 frames nobody reads, then the ones asked for: what comes back is the same small
    // tag, and once all are found the rest is not walked (the damage after them goes unseen).
    Bytes many;
    for (int i = 0; i < 200'000; ++i) {
        // Each frame is an empty 10-byte header, about 2 MB together. TIT3 differs from the wanted
        // TIT2 in its last character alone, so ids have to be compared in full.
        const Bytes f = frame23(i % 2 ? "PRIV" : "TIT3", {});
        many.insert(many.end(), f.begin(), f.end());
    }
    const Bytes apic = cat({{0}, bytes("image/png"), {0, 3, 0}, image_with_sync_bytes()});
    const Bytes asked = cat({frame23("TIT2", latin1("T")), frame23("APIC", apic)});
    static constexpr std::string_view kTitle[] = {"TIT2"};
    const Id3Wanted title_and_picture{kTitle, true};
    for (std::uint8_t flags : {std::uint8_t{0}, std::uint8_t{0x80}}) {
        SCOPED_TRACE(int{flags});
        // TPE1 is well formed but not in kTitle, so it must stay out of the result; TALB claims
        // 99999 bytes that aren't there.
        const Bytes body = cat({many, asked, frame23("TPE1", latin1("A")), bytes("TALB"), be(99999, 4), {0, 0}});
        auto t = parse_id3_tag(tag(3, flags, flags ? unsync(body) : body), title_and_picture);
        ASSERT_TRUE(t);
        ASSERT_EQ(t->frames.size(), 2u);
        EXPECT_EQ(t->frames[0].text, "T");
        EXPECT_TRUE(t->frames[1].picture);
    }
}

TEST(Id3Tag, HostileBytesNeverCrash) {
    const Bytes img = image_with_sync_bytes();
    const Bytes valid = tag(3, 0x80, unsync(cat({frame23("TIT2", latin1("T")), frame23("TPE1", {1, 0xFF, 0xFE, 'A', 0}),
                                                 frame23("APIC", cat({{0}, bytes("image/png"), {0, 3, 0}, img}))})));
    // Cuts at every length, from no bytes to the whole tag, so the end falls once inside each
    // header, text and picture field. Nothing is expected of the result, as a cut tag may parse or
    // fail; the calls just have to return.
    for (std::size_t n = 0; n <= valid.size(); ++n) {
        // A separate vector of n bytes, so a read past the cut leaves the vector instead of
        // landing on the valid bytes that followed.
        Bytes cut(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n));
        auto t = parse_id3_tag(cut, kWanted);
        if (t)
            for (const auto& f : t->frames)
                if (f.picture) (void)id3_picture_bytes(cut, *f.picture);
    }
    // A fixed start value gives the same damage on each run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    for (int round = 0; round < 2000; ++round) {
        // Starting again from the valid tag keeps the damage to at most four bytes a round, which
        // leaves much of the structure for the parser to walk into.
        Bytes b = valid;
        for (int k = 0; k < 4; ++k) {
            // Unsigned arithmetic wraps at 32 bits by definition. The first step gives 87628868:
            // its remainder by the tag size picks the position, and its top byte, 5, is the value
            // written.
            seed = seed * 1664525u + 1013904223u;
            b[seed % b.size()] = static_cast<std::uint8_t>(seed >> 24);
        }
        auto t = parse_id3_tag(b, kWanted);
        if (t)
            for (const auto& f : t->frames)
                if (f.picture) (void)id3_picture_bytes(b, *f.picture);
    }
}

}  // namespace
}  // namespace qv::platform
