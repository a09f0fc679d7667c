/*
 * Exercises the sparse flash, the IMG lookup that serves downloads from it, and saving and loading
 * a flash file with its ranges file beside it. Table-driven tests build a fresh FlashMemory for
 * every case, so no write carries into the next. The image tests put a builder-made image at
 * address 0 through flashWith. The file tests work inside a TempDir that is deleted, contents and
 * all, when the test ends.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

#include "tools/gpsim/flash_memory.h"
#include "tools/gpsim/testing/image_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Range = FlashMemory::Range;
using gpsim_testing::blockSize;
using gpsim_testing::buildImage;
using gpsim_testing::Image;
using gpsim_testing::put16;
using gpsim_testing::put32;

// Bytes depend on both position and seed, so a shifted or misplaced copy fails comparison, and two
// seeds differ at every index. The i / 251 term nudges the 256-long cycle of i * 7 so that the
// sequence does not repeat page after page.
Bytes pattern(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
    return bytes;
}

TEST(FlashMemory, WrittenRangesJoinWhenTheyOverlapOrTouch)
{
    struct Case {
        const char* what;
        std::vector<Range> writes;
        std::vector<Range> ranges;
    };
    // Writes run in the listed order, and the expected ranges come back sorted and merged. In
    // "bridging three" the write covering 5..45 fills the gaps between 0..10, 20..30 and 40..50,
    // leaving the single range 0..50. "across pages" shows that crossing the 4096 and 8192
    // boundaries does not split a range. A zero-length write succeeds but records nothing.
    const Case cases[] = {
        {"nothing", {}, {}},
        {"apart", {{100, 10}, {0, 10}}, {{0, 10}, {100, 10}}},
        {"touching after", {{0, 10}, {10, 6}}, {{0, 16}}},
        {"touching before", {{10, 6}, {0, 10}}, {{0, 16}}},
        {"overlapping", {{0, 10}, {5, 10}}, {{0, 15}}},
        {"inside", {{0, 100}, {20, 10}}, {{0, 100}}},
        {"bridging three", {{0, 10}, {20, 10}, {40, 10}, {5, 40}}, {{0, 50}}},
        {"across pages", {{4090, 20}, {8190, 4}}, {{4090, 20}, {8190, 4}}},
        {"empty record", {{50, 0}}, {}},
    };
    for (const Case& c : cases) {
        FlashMemory flash(1 << 20);
        for (const Range& w : c.writes)
            ASSERT_TRUE(flash.write(w.start, pattern(w.length, 1).data(), w.length)) << c.what;
        EXPECT_EQ(flash.writtenRanges(), c.ranges) << c.what;
        // The expected end is that of the last range: 50 for "bridging three", 0 for "nothing".
        EXPECT_EQ(flash.writtenEnd(), c.ranges.empty() ? 0u : c.ranges.back().start + c.ranges.back().length) << c.what;
    }
}

TEST(FlashMemory, ReadsBackWhatWasWrittenAndFFElsewhere)
{
    FlashMemory flash(64 * 1024);
    const Bytes data = pattern(5000, 3);  // spans two page boundaries
    ASSERT_TRUE(flash.write(3000, data.data(), data.size()));
    // Starting at 2990 for 5020 bytes takes in ten erased bytes on each side of the 5000 written
    // at 3000, ending at 8010.
    const Bytes got = flash.read(2990, 5020);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 10), Bytes(10, 0xFF));
    EXPECT_EQ(Bytes(got.begin() + 10, got.begin() + 5010), data);
    EXPECT_EQ(Bytes(got.begin() + 5010, got.end()), Bytes(10, 0xFF));
    // These are the last two bytes of the 64 KB flash and two beyond it, none of them written.
    EXPECT_EQ(flash.read(64 * 1024 - 2, 4), Bytes(4, 0xFF)) << "beyond the end reads erased";

    flash.erase();
    EXPECT_EQ(flash.read(3000, 5000), Bytes(5000, 0xFF));
    EXPECT_TRUE(flash.writtenRanges().empty());
}

TEST(FlashMemory, RefusesWritesBeyondItsEnd)
{
    const uint32_t size = 4096 * 3;
    struct Case {
        uint32_t address;
        size_t count;
        bool fits;
    };
    // With a size of 12288, size - 250 plus 250 ends exactly at the end and fits, while size - 249
    // ends one past it. 0xFFFFFFFF plus 2 wraps a 32-bit sum to 1, and the write is expected to
    // refuse it rather than take it as a low address.
    const Case cases[] = {
        {size - 250, 250, true}, {size - 249, 250, false}, {size, 2, false},
        {0xFFFFFFFFu, 2, false}, {0, size, true},          {0, size + 1, false},
    };
    for (const Case& c : cases) {
        FlashMemory flash(size);
        const Bytes data = pattern(c.count, 9);
        EXPECT_EQ(flash.write(c.address, data.data(), data.size()), c.fits) << c.address << "+" << c.count;
        if (!c.fits)
            EXPECT_TRUE(flash.writtenRanges().empty()) << "a refused write leaves no trace";
    }
}

// EXPECT is used because gtest's ASSERT macros return void and cannot sit in a function that
// returns a value.
FlashMemory flashWith(const Bytes& image, uint32_t size = 1 << 20)
{
    FlashMemory flash(size);
    EXPECT_TRUE(flash.write(0, image.data(), image.size()));
    return flash;
}

TEST(ImageFiles, ServesSubfilesAndTheDirectoryFromTheFlash)
{
    const Bytes tre = pattern(1300, 1);
    const Bytes big = pattern(240 * blockSize + 700, 2);  // needs a continuation entry
    const Bytes mps = pattern(100, 3);
    // The big RGN needs more blocks than one directory entry lists, so the lookup must join its
    // continuation entries. The LBL is empty and must come back as zero bytes, not as nothing.
    const Image image = buildImage(
        {{"63240001", "TRE", tre}, {"63240001", "RGN", big, '\0'}, {"MAPSUNLO", "MPS", mps}, {"EMPTY", "LBL", {}}});
    const FlashMemory flash = flashWith(image.bytes);

    EXPECT_EQ(readImageFile(flash, "63240001.TRE"), tre);
    EXPECT_EQ(readImageFile(flash, "63240001.RGN"), big);
    EXPECT_EQ(readImageFile(flash, "MAPSUNLO.MPS"), mps);
    EXPECT_EQ(readImageFile(flash, "mapsunlo.mps"), mps) << "names are not case sensitive";
    EXPECT_EQ(readImageFile(flash, "EMPTY.LBL"), Bytes{});
    // The empty name yields the image's first headerSize bytes.
    EXPECT_EQ(readImageFile(flash, ""), Bytes(image.bytes.begin(), image.bytes.begin() + image.headerSize));
    // These try a different type, a different name, no type at all, a shortened type and a bare
    // dot.
    for (const char* missing : {"63240001.LBL", "63240002.TRE", "63240001", "MAPSUNLO.MP", "."})
        EXPECT_EQ(readImageFile(flash, missing), std::nullopt) << missing;
}

TEST(ImageFiles, NothingIsServedFromAFlashWithoutASoundImage)
{
    const Bytes tre = pattern(1300, 1);
    const Image good = buildImage({{"63240001", "TRE", tre}}, 1);
    const size_t entry = 1024 + 512;
    struct Case {
        const char* what;
        std::function<void(Bytes&)> damage;
        bool directory;  // the header entry itself is still sound
    };
    // Each case damages a copy of the sound image. The subfile must never be served, and the
    // directory only when `directory` is set. The lambdas that use `entry` capture it by value and
    // write at offsets from it.
    const Case cases[] = {
        {"erased", [](Bytes& b) { std::fill(b.begin(), b.end(), 0xFF); }, false},
        {"header entry not in use", [](Bytes& b) { b[1024] = 0; }, false},
        {"no header entry", [](Bytes& b) { b[1024 + 0x10] = 0; }, false},
        {"header area beyond the flash", [](Bytes& b) { put32(b, 1024 + 0x0C, 0x7FFFFFFF); }, false},
        {"header area too short", [](Bytes& b) { put32(b, 1024 + 0x0C, 1024); }, false},
        {"blocks too few for the size", [=](Bytes& b) { put32(b, entry + 0x0C, 3 * blockSize + 1); }, true},
        {"block beyond the flash", [=](Bytes& b) { put16(b, entry + 0x20, 0xFFFE); }, true},
        {"blocks larger than any image's", [](Bytes& b) { b[0x62] = 40; }, true},
        {"two first entries", [=](Bytes& b) { std::copy_n(b.begin() + entry, 512, b.begin() + entry + 512); }, true},
        {"only a continuation entry", [=](Bytes& b) { b[entry + 0x11] = 1; }, true},
    };
    for (const Case& c : cases) {
        Image image = good;
        c.damage(image.bytes);
        const FlashMemory flash = flashWith(image.bytes);
        EXPECT_EQ(readImageFile(flash, "63240001.TRE"), std::nullopt) << c.what;
        EXPECT_EQ(readImageFile(flash, "").has_value(), c.directory) << c.what;
    }
}

// A receiver that serves a name listed twice from its first entry: the
// first entry's file, whatever the second lists.
TEST(ImageFiles, ANameListedTwiceIsServedFromItsFirstEntryWhenAsked)
{
    const Bytes first = pattern(1300, 1);
    const Image image = buildImage({{"63240001", "TRE", first}, {"63240001", "TRE", pattern(700, 2)}});
    const FlashMemory flash = flashWith(image.bytes);
    // Without firstOfTwice the duplicate makes the lookup fail outright. With it, the 1300 bytes
    // of the first entry come back, not the 700 of the second.
    EXPECT_EQ(readImageFile(flash, "63240001.TRE"), std::nullopt);
    EXPECT_EQ(readImageFile(flash, "63240001.TRE", true), first);
}

struct TempDir {
    TempDir()
    {
        // TMPDIR is honoured, with /tmp as the fallback. mkdtemp replaces the XXXXXX in place,
        // which is why the pattern is a mutable string passed through data().
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base ? base : "/tmp") + "/gpsim_flash_XXXXXX";
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string path;
};

std::string fileText(const std::string& path)
{
    // The file is read whole in binary mode, so 0xFF bytes and newlines come back unchanged.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(FlashFile, SavesTheWrittenExtentAndRestoresIt)
{
    TempDir dir;
    const std::string path = dir.path + "/flash.img";
    // 600 bytes at 0 and 250 at 10000 should save as a 10250-byte file with 9400 erased bytes
    // between the two pieces.
    FlashMemory flash(24u << 20);
    const Bytes first = pattern(600, 1);
    const Bytes second = pattern(250, 2);
    ASSERT_TRUE(flash.write(0, first.data(), first.size()));
    ASSERT_TRUE(flash.write(10000, second.data(), second.size()));
    std::string error;
    ASSERT_TRUE(saveFlash(flash, path, error)) << error;

    const std::string saved = fileText(path);
    ASSERT_EQ(saved.size(), 10250u) << "up to the highest written byte, not the whole flash";
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 600), first);
    EXPECT_EQ(Bytes(saved.begin() + 600, saved.begin() + 10000), Bytes(9400, 0xFF));
    EXPECT_EQ(fileText(path + ".ranges"), "0 600\n10000 250\n");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    FlashMemory restored(24u << 20);
    ASSERT_TRUE(loadFlash(restored, path, error)) << error;
    EXPECT_EQ(restored.writtenRanges(), flash.writtenRanges());
    EXPECT_EQ(restored.read(0, 10250), flash.read(0, 10250));

    // Without the ranges file, the whole loaded extent 0..10250 counts as written, the erased gap
    // included.
    std::filesystem::remove(path + ".ranges");
    FlashMemory withoutRanges(24u << 20);
    ASSERT_TRUE(loadFlash(withoutRanges, path, error)) << error;
    EXPECT_EQ(withoutRanges.writtenRanges(), (std::vector<Range>{{0, 10250}})) << "all loaded bytes count";

    // An erased flash has writtenEnd 0, so both files are saved empty.
    flash.erase();
    ASSERT_TRUE(saveFlash(flash, path, error)) << error;
    EXPECT_EQ(fileText(path), "");
    EXPECT_EQ(fileText(path + ".ranges"), "");
}

TEST(FlashFile, LoadingCopesWithMissingAndBadFiles)
{
    TempDir dir;
    const std::string path = dir.path + "/flash.img";
    std::string error;
    FlashMemory absent(4096);
    EXPECT_TRUE(loadFlash(absent, path, error)) << "no file yet: an empty flash";
    EXPECT_TRUE(absent.writtenRanges().empty());

    struct Case {
        const char* what;
        size_t bytes;
        const char* ranges;  // nullptr: no ranges file
    };
    // 4097 bytes overflow the 4096-byte flash, and 4000 plus 200 ends at 4200, past its end. The
    // other three ranges files hold a sign, words or a third field where two numbers belong.
    const Case bad[] = {
        {"larger than the flash", 4097, nullptr}, {"range beyond the flash", 100, "4000 200\n"},
        {"negative range", 100, "-1 5\n"},        {"not numbers", 100, "zero ten\n"},
        {"extra field", 100, "0 10 20\n"},
    };
    for (const Case& c : bad) {
        // Each pass truncates the file and removes the ranges file, so no case inherits the
        // previous case's files.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(c.bytes, 'x');
        std::filesystem::remove(path + ".ranges");
        if (c.ranges)
            std::ofstream(path + ".ranges") << c.ranges;
        FlashMemory flash(4096);
        error.clear();
        EXPECT_FALSE(loadFlash(flash, path, error)) << c.what;
        EXPECT_NE(error.find(path), std::string::npos) << c.what << ": " << error;
    }
    // A path inside a directory that does not exist cannot be saved, and the message says so.
    EXPECT_FALSE(saveFlash(absent, dir.path + "/no/such/dir/flash.img", error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

}  // namespace
