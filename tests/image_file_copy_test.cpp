// The image file takes unscrambled subfiles file to file; whatever the system
// copies or refuses, the image, the percentage line and the odd-continuation
// state are those of the record-by-record copy. Inputs are mkgmap tiles.

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <tuple>
#include <unistd.h>

#include "trevask/core/console.h"
#include "trevask/image/image_file.h"
#include "trevask/image/image_file.h"
#include "trevask/image/image_writer.h"
#include "trevask/image/map_reader.h"
#include "trevask/image/testing/image_test_util.h"

namespace fs = std::filesystem;

namespace {

// Lays records into memory by address: the record-by-record reference.
class RecordSink : public ImageSink {
public:
    void placeRecord(uint32_t address, const uint8_t* bytes, size_t count) override
    {
        if (image.size() < address + count)
            image.resize(address + count, 0);
        std::copy(bytes, bytes + count, image.begin() + address);
    }
    Bytes image;
};

struct Written {
    std::string console;
    int64_t bytesToSend = 0;
    ImageRunState state;
};

std::tm aDate()
{
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 16;
    return t;
}

// Reads, plans and writes the maps through `sink`; `finish` completes the sink
// with the image's length.
template <typename Finish>
Written writeThrough(ImageSink& sink, const std::vector<std::string>& paths, int32_t blockSize, Finish finish)
{
    Written w;
    std::ostringstream out;
    Console console(out);
    MapList maps;
    for (size_t i = 0; i < paths.size(); ++i)
        maps.push_back(readSingleMap(paths[i], 9990001 + static_cast<uint32_t>(i)));
    std::stable_sort(maps.begin(), maps.end(), [](const auto& a, const auto& b) { return a->mapId < b->mapId; });
    const uint32_t p = assignMapSetName(maps, "Copy Set");
    const ImagePlan plan = planImage(maps, blockSize, false, p);
    w.bytesToSend = static_cast<int32_t>(plan.bytesToSend);
    ImageWriter writer(console, sink, w.bytesToSend, w.state);
    writer.writeImage(maps, plan, "Copy Set", "MAPSUNLO", false, aDate());
    finish(writer.blockCounter() * static_cast<uint32_t>(blockSize));
    w.console = out.str();
    return w;
}

// One source range asked to go file to file.
using Range = std::tuple<std::string, int64_t, uint64_t>;

std::string pathOf(BinaryFile& file)
{
    return fs::read_symlink("/proc/self/fd/" + std::to_string(::fileno(file.stream()))).filename().string();
}

struct CopierCase {
    const char* what;
    // Given how much was copied so far, how much of `count` this call may copy
    // (0: refuse); the system's own copy when null.
    uint64_t (*allow)(uint64_t copiedSoFar, uint64_t count);
    bool sourcesOnTmpfs = false;
};

}  // namespace

TEST(ImageFileCopy, WhateverTheSystemCopiesTheImageIsTheRecordByRecordOne)
{
    const fs::path tiles = TREVASK_TILES;
    const CopierCase cases[] = {
        {"the system's own copy", nullptr},
        {"refuses every time", [](uint64_t, uint64_t) -> uint64_t { return 0; }},
        {"stops for good after 10010 bytes in all, part way through a record",
         [](uint64_t so, uint64_t count) -> uint64_t {
             return so >= 10010 ? 0 : std::min<uint64_t>(count, 10010 - so);
         }},
        {"takes at most 4099 bytes a call",
         [](uint64_t, uint64_t count) -> uint64_t { return std::min<uint64_t>(count, 4099); }},
        {"sources on another file system (tmpfs), the system refusing as it may", nullptr, true},
    };
    for (const CopierCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir out;
        fs::path sourceDir = out.path();
        if (c.sourcesOnTmpfs) {
            if (!fs::is_directory("/dev/shm"))
                continue;
            char pattern[] = "/dev/shm/trevask-copy-XXXXXX";
            ASSERT_NE(::mkdtemp(pattern), nullptr);
            sourceDir = pattern;
        }
        fs::copy_file(tiles / "63240002.img", sourceDir / "plain2.img");
        fs::copy_file(tiles / "63240001.img", sourceDir / "plain1.img");
        writeFile(sourceDir / "scrambled3.img", scrambledContainer(readFile(tiles / "63240003.img"), 0x5A));
        // A TRE whose map ID is written into the copy, and an RGN of several
        // read pieces that ends on an odd byte.
        FixtureContainer patched;
        patched.mapName = "01000034";
        patched.subfiles = {{"TRE", treSubfile(2001, 0x78, 0), ""},
                            {"LBL", patternBytes(999, 4), ""},
                            {"RGN", patternBytes(300'017, 5), ""}};
        writeFile(sourceDir / "patched.img", buildContainer(patched));
        const std::vector<std::string> paths = {
            (sourceDir / "plain2.img").string(), (sourceDir / "patched.img").string(),
            (sourceDir / "scrambled3.img").string(), (sourceDir / "plain1.img").string()};

        for (int32_t blockSize : {512, 2048}) {
            SCOPED_TRACE(blockSize);
            RecordSink records;
            const Written expected = writeThrough(records, paths, blockSize, [&](uint32_t total) {
                records.image.resize(std::max<size_t>(records.image.size(), total), 0);
                records.image[total - 1] = 0;
            });

            std::set<Range> asked;
            uint64_t copiedSoFar = 0;
            ImageFile::RangeCopier copier = [&](BinaryFile& from, int64_t fromOffset, BinaryFile& to, int64_t toOffset,
                                                uint64_t count) -> uint64_t {
                asked.insert({pathOf(from), fromOffset, count});
                const uint64_t allowed = c.allow ? c.allow(copiedSoFar, count) : count;
                const uint64_t n = allowed == 0 ? 0 : copyBetweenFiles(from, fromOffset, to, toOffset, allowed);
                copiedSoFar += n;
                return n;
            };
            const std::string target = (out.path() / "GMAPSUPP.IMG").string();
            ImageFile file(target, copier);
            ASSERT_TRUE(file.create());
            const Written got =
                writeThrough(file, paths, blockSize, [&](uint32_t total) { ASSERT_TRUE(file.finish(total)); });

            ASSERT_EQ(readFile(target), records.image);
            EXPECT_EQ(got.console, expected.console) << "the percentage line steps as record by record";
            EXPECT_EQ(got.bytesToSend, expected.bytesToSend);
            EXPECT_EQ(got.state.previousEndAddress, expected.state.previousEndAddress);
            EXPECT_EQ(got.state.previousLastByte, expected.state.previousLastByte);

            // Only the unscrambled subfiles that need no change are offered
            // whole to the file-to-file copy: never the scrambled tile, never
            // the TRE whose map ID is written.
            std::set<std::string> offeredFiles;
            for (const Range& r : asked)
                offeredFiles.insert(std::get<0>(r));
            EXPECT_EQ(offeredFiles.count("scrambled3.img"), 0u);
            const auto map = readSingleMap(paths[1], 1);
            ASSERT_TRUE(map);
            const int64_t treStart = int64_t{map->tre.firstBlock} * map->blockSize;
            EXPECT_EQ(asked.count({"patched.img", treStart, map->tre.size}), 0u);
            const int64_t rgnStart = int64_t{map->rgn.firstBlock} * map->blockSize;
            EXPECT_EQ(asked.count({"patched.img", rgnStart, map->rgn.size}), 1u) << "the plain RGN goes file to file";
        }
        if (c.sourcesOnTmpfs)
            fs::remove_all(sourceDir);
    }
}

TEST(ImageFileCopy, ASubfileCopiedFileToFileLeavesTheStateAndFiguresItsRecordsWould)
{
    // A receiver's odd-continuation step reads the end address and last byte
    // of the run before; odd and even sized subfiles of a tile, each alone,
    // against totals the percentage rises with, stays at 100 with, or starts
    // below the address with.
    ScratchDir dir;
    const std::string tile = (fs::path(TREVASK_TILES) / "63240002.img").string();
    const auto map = readSingleMap(tile, 1);
    ASSERT_TRUE(map);
    for (int32_t initialTotal : {120'000, 40'000, 3'000, 0, -5'000}) {
        for (SubfileKind kind : imageCopyOrder) {
            const SubfileSlot& slot = map->slot(kind);
            if (slot.size == 0)
                continue;
            SCOPED_TRACE(std::string(subfileType(kind)) + " from a total of " + std::to_string(initialTotal));
            struct Sent {
                ImageRunState state;
                int64_t bytesToSend;
                std::string console;
            };
            auto send = [&](ImageSink& sink) {
                std::ostringstream out;
                Console console(out);
                Sent sent{{}, initialTotal, {}};
                ImageWriter writer(console, sink, sent.bytesToSend, sent.state);
                writer.sendSubfileData(tile, 0, 3, slot.firstBlock, slot.size, map->blockSize, false, 0);
                sent.console = out.str();
                return sent;
            };
            RecordSink records;
            const Sent expected = send(records);
            ImageFile file(dir.file("GMAPSUPP.IMG"));
            ASSERT_TRUE(file.create());
            const Sent got = send(file);
            EXPECT_EQ(got.state.previousEndAddress, expected.state.previousEndAddress);
            EXPECT_EQ(got.state.previousLastByte, expected.state.previousLastByte);
            EXPECT_EQ(got.state.lastPercentShown, expected.state.lastPercentShown);
            EXPECT_EQ(got.bytesToSend, expected.bytesToSend);
            EXPECT_EQ(got.console, expected.console);
        }
    }
}
