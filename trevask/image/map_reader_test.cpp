#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

#include "trevask/core/little_endian.h"
#include "trevask/image/map_reader.h"
#include "trevask/image/testing/image_test_util.h"

namespace {

struct ReadResult {
    std::unique_ptr<LoadedMap> map;
    std::string output;
    int32_t blockSize;
};

ReadResult readBytes(const ScratchDir& dir, const std::string& name, const Bytes& bytes,
                     uint32_t defaultMapId = 9990001, int32_t blockSize = 512)
{
    const std::string path = dir.file(name);
    writeFile(path, bytes);
    std::ostringstream out;
    Console console(out);
    ReadResult r;
    r.blockSize = blockSize;
    r.map = readMapFile(path, defaultMapId, console, r.blockSize);
    r.output = out.str();
    return r;
}

FixtureContainer typicalMap()
{
    FixtureContainer f;
    f.mapName = "01000034";
    f.description1 = "Topo   ";
    f.subfiles = {{"TRE", treSubfile(2000, 0x74, 0), ""},
                  {"RGN", patternBytes(50000, 2), ""},
                  {"LBL", patternBytes(10000, 3), ""},
                  {"NET", patternBytes(700, 4), ""}};
    return f;
}

}  // namespace

TEST(MapReader, ScrambledAndPlainContainersDescribeTheSameMap)
{
    ScratchDir dir;
    FixtureContainer plain = typicalMap();
    FixtureContainer scrambled = plain;
    scrambled.xorByte = 0x5A;
    const ReadResult a = readBytes(dir, "plain.img", buildContainer(plain));
    const ReadResult b = readBytes(dir, "scrambled.img", buildContainer(scrambled));
    ASSERT_TRUE(a.map) << a.output;
    ASSERT_TRUE(b.map) << b.output;
    EXPECT_EQ(a.output, "");
    EXPECT_EQ(a.map->xorByte, 0);
    EXPECT_EQ(b.map->xorByte, 0x5A);
    for (const LoadedMap* m : {a.map.get(), b.map.get()}) {
        EXPECT_EQ(m->name, "01000034");
        EXPECT_EQ(m->mapNumber, 1000034);
        EXPECT_EQ(m->mapId, 1000034u);
        EXPECT_FALSE(m->patchMapId);
        EXPECT_EQ(m->description, "Topo");
        EXPECT_EQ(m->mapSetName, "My maps");
        EXPECT_EQ(m->productCode, 18);
        EXPECT_EQ(m->blockSize, 512);
        // Header and directory (five entries from 1024) fill 7 blocks of 512.
        EXPECT_EQ(m->headerAreaSize, 7 * 512);
        EXPECT_EQ(m->tre.firstBlock, 7);
        EXPECT_EQ(m->tre.size, 2000u);
        EXPECT_EQ(m->rgn.firstBlock, 11);
        EXPECT_EQ(m->rgn.size, 50000u);
        EXPECT_EQ(m->lbl.size, 10000u);
        EXPECT_EQ(m->net.size, 700u);
        EXPECT_EQ(m->nod.firstBlock, -1);
        EXPECT_EQ(m->nod.size, 0u);
    }
    EXPECT_EQ(b.map->trePath, dir.file("scrambled.img"));
    EXPECT_EQ(b.map->nodPath, dir.file("scrambled.img"));
}

TEST(MapReader, MapIdFollowsTheTreHeaderLength)
{
    struct Case {
        uint8_t headerLength;
        uint32_t expectedId;
        bool patch;
    } cases[] = {
        {0x74, 1000034, false},     // too short to hold an ID: the map number
        {0x78, 9990003, true},      // holds a field the writer must fill: the default ID
        {0x79, 0x12345678, false},  // a real ID
        {0xFF, 0x12345678, false},  // compared as unsigned
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        FixtureContainer f = typicalMap();
        f.subfiles[0].data = treSubfile(2000, c.headerLength, 0x12345678);
        const ReadResult r = readBytes(dir, "m.img", buildContainer(f), 9990003);
        ASSERT_TRUE(r.map) << r.output;
        EXPECT_EQ(r.map->mapId, c.expectedId) << int(c.headerLength);
        EXPECT_EQ(r.map->patchMapId, c.patch) << int(c.headerLength);
        EXPECT_EQ(r.output, "") << "a container never complains about its ID";
    }
}

TEST(MapReader, MapNumberReadsHexAfterIAndDecimalOtherwise)
{
    EXPECT_EQ(mapNumber("I01A2B3C"), 1715004);
    EXPECT_EQ(mapNumber("01000034"), 1000034);
    EXPECT_EQ(mapNumber("  -12abc"), -12);
    EXPECT_EQ(mapNumber("ABCDEFGH"), 0);
    EXPECT_EQ(mapNumber(std::string("123\0\0\0\0\0", 8)), 123);
}

TEST(MapReader, DescriptionJoinsBothPartsAndDropsTrailingBlanks)
{
    ScratchDir dir;
    FixtureContainer f = typicalMap();
    f.description1 = "Topo   ";
    f.description2 = "";
    EXPECT_EQ(readBytes(dir, "a.img", buildContainer(f)).map->description, "Topo");

    f.description1 = std::string(20, 'A');
    f.description2 = std::string(25, 'B');
    EXPECT_EQ(readBytes(dir, "b.img", buildContainer(f)).map->description, std::string(20, 'A') + std::string(20, 'B'));

    f.description1 = " lead";
    f.description2 = "x  ";
    EXPECT_EQ(readBytes(dir, "c.img", buildContainer(f)).map->description, " leadx");
}

TEST(MapReader, UnusableFilesAreRefusedWithTheirMessage)
{
    ScratchDir dir;
    auto without = [](const std::string& type) {
        FixtureContainer f = typicalMap();
        std::erase_if(f.subfiles, [&](const FixtureSubfile& s) { return s.type == type; });
        return buildContainer(f);
    };
    FixtureContainer noHeaderEntry = typicalMap();
    noHeaderEntry.withHeaderEntry = false;
    Bytes notImg(2048, 0x41);
    Bytes truncatedDirectory = buildContainer(typicalMap());
    truncatedDirectory.resize(1024 + 700);
    Bytes truncatedData = buildContainer(typicalMap());
    truncatedData.resize(truncatedData.size() - 1000);

    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;  // "$" stands for the path
    } cases[] = {
        {"notre.img", without("TRE"), "Not a valid map file - TRE is missing\n"},
        {"nolbl.img", without("LBL"), "Not a valid map file - LBL is missing\n"},
        {"norgn.img", without("RGN"), "Not a valid map file - RGN is missing\n"},
        // Without the header entry only the first entry (TRE) is read.
        {"nohdr.img", buildContainer(noHeaderEntry), "Not a valid map file - LBL is missing\n"},
        {"text.img", notImg, "Not a valid file: $\n"},
        {"empty.img", Bytes{}, "Not a valid file: $\n"},
        {"shortdir.img", truncatedDirectory, "Not a valid file: $\n"},
        {"shortdata.img", truncatedData, "Not a valid file: $\n"},
        {"typ.typ", bareSubfile("TYP", 600), "Not a valid file: $\n"},
    };
    for (const Case& c : cases) {
        const ReadResult r = readBytes(dir, c.name, c.bytes);
        EXPECT_FALSE(r.map) << c.name;
        std::string expected = c.message;
        if (auto at = expected.find('$'); at != std::string::npos)
            expected.replace(at, 1, dir.file(c.name));
        EXPECT_EQ(r.output, expected) << c.name;
    }

    // Names that are no regular file cannot be opened as maps; a named pipe
    // must not wait for a writer.
    std::filesystem::create_directory(dir.file("folder.img"));
    ASSERT_EQ(::mkfifo(dir.file("pipe.img").c_str(), 0600), 0);
    for (const auto& [name, reason] : {std::pair{"missing.img", ": No such file or directory"},
                                       std::pair{"folder.img", ": Is a directory"},
                                       std::pair{"pipe.img", ": Invalid argument"}}) {
        std::ostringstream out;
        Console console(out);
        int32_t blockSize = 1024;
        EXPECT_FALSE(readMapFile(dir.file(name), 1, console, blockSize)) << name;
        EXPECT_EQ(out.str(), "Could not open file: " + dir.file(name) + reason + "\n");
    }
}

TEST(MapReader, OtherSubfileKindsInAContainerArePassedOver)
{
    ScratchDir dir;
    FixtureContainer f = typicalMap();
    f.subfiles.insert(f.subfiles.begin() + 1, {"MDR", patternBytes(900, 5), ""});
    f.subfiles.push_back({"SRT", patternBytes(300, 6), ""});
    f.subfiles.push_back({"TYP", patternBytes(300, 7), ""});
    f.subfiles.push_back({"NOD", patternBytes(1300, 8), ""});
    const ReadResult r = readBytes(dir, "m.img", buildContainer(f));
    ASSERT_TRUE(r.map) << r.output;
    EXPECT_EQ(r.map->mdr.size, 0u);
    EXPECT_EQ(r.map->srt.size, 0u);
    EXPECT_EQ(r.map->nod.size, 1300u);
    EXPECT_EQ(r.map->lbl.size, 10000u);
}

TEST(MapReader, BlockRunsEndAtAGapAndContinueIntoFollowingEntries)
{
    ScratchDir dir;
    // 300 blocks of 512 bytes: the RGN's list needs a continuation entry.
    FixtureContainer f = typicalMap();
    f.subfiles[1].data = patternBytes(300 * 512, 9);
    ReadResult r = readBytes(dir, "long.img", buildContainer(f));
    ASSERT_TRUE(r.map) << r.output;
    EXPECT_EQ(r.map->rgn.size, 300u * 512);
    EXPECT_EQ(r.map->rgn.firstBlock, 12);
    EXPECT_EQ(r.map->lbl.size, 10000u) << "the entry after the continuation is read";
    EXPECT_EQ(r.map->lbl.firstBlock, r.map->rgn.firstBlock + 300);

    // Scattered blocks: only the first run is the subfile's place; the size stays the entry's.
    f = typicalMap();
    f.scatterBlocks = true;
    r = readBytes(dir, "scattered.img", buildContainer(f));
    ASSERT_TRUE(r.map) << r.output;
    EXPECT_EQ(r.map->rgn.size, 50000u);
    EXPECT_EQ(r.map->lbl.size, 10000u);

    // A full entry whose run reaches block 0xFFFF ends there: the numbers after
    // it (0, 1, ...) do not continue it, so the next RGN entry is read on its
    // own and, being later, is the one that counts.
    f = typicalMap();
    f.subfiles = {{"TRE", treSubfile(2000, 0x74, 0), ""},
                  {"RGN", patternBytes(240 * 512, 2), ""},
                  {"RGN", patternBytes(3000, 5), ""},
                  {"LBL", patternBytes(10000, 3), ""}};
    Bytes bytes = buildContainer(f);
    const size_t firstRgnEntry = 1024 + 2 * 512;  // after the header and TRE entries
    ASSERT_EQ(std::string(reinterpret_cast<const char*>(&bytes[firstRgnEntry + 9]), 3), "RGN");
    for (uint32_t i = 0; i < 240; ++i)
        writeU16(&bytes[firstRgnEntry + 32 + 2 * i], static_cast<uint16_t>(0xFFF0 + i));
    const uint16_t secondRgnFirst = readU16(&bytes[firstRgnEntry + 512 + 32]);
    r = readBytes(dir, "wrap.img", bytes);
    ASSERT_TRUE(r.map) << r.output;
    EXPECT_EQ(r.map->rgn.firstBlock, secondRgnFirst);
    EXPECT_EQ(r.map->rgn.size, 3000u);
    EXPECT_EQ(r.map->lbl.size, 10000u);
}

TEST(MapReader, BareSubfilesBecomeOneSlotMaps)
{
    ScratchDir dir;
    ReadResult r = readBytes(dir, "12345678.NET", bareSubfile("NET", 3000));
    ASSERT_TRUE(r.map);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.map->name, "12345678");
    EXPECT_EQ(r.map->mapId, 0u);
    EXPECT_EQ(r.map->net.firstBlock, 0);
    EXPECT_EQ(r.map->net.size, 3000u);
    EXPECT_EQ(r.map->netPath, dir.file("12345678.NET"));
    EXPECT_EQ(r.map->trePath, "");
    EXPECT_EQ(r.map->blockSize, 512);
    EXPECT_EQ(r.map->xorByte, 0);
    EXPECT_EQ(r.map->description, "Internal loaded file");

    // A TRE too short to hold an ID is taken with its map number, and the user is told.
    r = readBytes(dir, "12345678.TRE", bareSubfile("TRE", 400, 0x74));
    ASSERT_TRUE(r.map);
    EXPECT_EQ(r.map->mapId, 12345678u);
    EXPECT_EQ(r.output, "Map : " + dir.file("12345678.TRE") +
                            " does not have a valid ID\nMap will not be visible in maplist in GPS\n");

    r = readBytes(dir, "I0000010.TRE", bareSubfile("TRE", 400, 0x78), 77);
    ASSERT_TRUE(r.map);
    EXPECT_EQ(r.map->mapNumber, 16);
    EXPECT_EQ(r.map->mapId, 77u);
    EXPECT_TRUE(r.map->patchMapId);
    EXPECT_EQ(r.output, "");

    r = readBytes(dir, "ab.SRT", bareSubfile("SRT", 400));
    ASSERT_TRUE(r.map);
    EXPECT_EQ(r.map->name, std::string("ab.SRT\0\0", 8));
}

TEST(MapReader, LargeSubfilesRaiseTheBlockSize)
{
    struct Case {
        size_t size;
        int32_t expected;
    } cases[] = {{720896, 512}, {720897, 1024}, {2097152, 1024}, {2097153, 2048}};
    ScratchDir dir;
    for (const Case& c : cases) {
        const ReadResult r = readBytes(dir, "big.RGN", bareSubfile("RGN", c.size), 1, 512);
        ASSERT_TRUE(r.map);
        EXPECT_EQ(r.blockSize, c.expected) << c.size;
    }
}
