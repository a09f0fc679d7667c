#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

#include "trevask/core/little_endian.h"
#include "trevask/image/map_reader.h"
#include "trevask/image/map_set.h"
#include "trevask/image/testing/image_test_util.h"

namespace {

struct ReadResult {
    std::unique_ptr<LoadedMap> map;  // the first map the file holds
    MapFileReading reading;
    std::string output;  // the lines a job prints for it: notes, then the problem
};

// The lines an uploader prints for a file it reads.
std::string printed(const MapFileReading& reading)
{
    std::string text;
    for (const std::string& note : reading.notes)
        text += note + "\n";
    if (!reading)
        text += reading.problem + "\n";
    return text;
}

ReadResult readBytes(const ScratchDir& dir, const std::string& name, const Bytes& bytes,
                     uint32_t defaultMapId = 9990001)
{
    const std::string path = dir.file(name);
    writeFile(path, bytes);
    ReadResult r;
    r.reading = readMapFile(path, defaultMapId);
    r.output = printed(r.reading);
    EXPECT_EQ(bool(r.reading), !r.reading.maps.empty()) << name;
    if (!r.reading.maps.empty())
        r.map = std::make_unique<LoadedMap>(*r.reading.maps.front());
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
        const MapFileReading reading = readMapFile(dir.file(name), 1);
        EXPECT_FALSE(reading) << name;
        EXPECT_EQ(reading.fault, MapFileFault::CannotOpen) << name;
        EXPECT_EQ(printed(reading), "Could not open file: " + dir.file(name) + reason + "\n");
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
        ReadResult r = readBytes(dir, "big.RGN", bareSubfile("RGN", c.size), 1);
        ASSERT_TRUE(r.map);
        MapList maps;
        maps.push_back(std::move(r.map));
        EXPECT_EQ(blockSizeForMaps(maps, 512), c.expected) << c.size;
    }
}

namespace {

// The directory entry of `type` in an unscrambled fixture container.
uint8_t* entryOf(Bytes& container, const std::string& type)
{
    for (size_t at = 1024; at + 512 <= container.size(); at += 512)
        if (std::string(reinterpret_cast<const char*>(&container[at + 9]), 3) == type)
            return &container[at];
    throw std::runtime_error("no " + type + " entry");
}

void listBlocks(uint8_t* entry, std::vector<uint16_t> blocks)
{
    blocks.resize(240, 0xFFFF);
    for (size_t i = 0; i < blocks.size(); ++i)
        writeU16(entry + 32 + 2 * i, blocks[i]);
}

}  // namespace

// A subfile is copied from its blocks as the directory lists them: a list
// that does not hold its bytes is refused, never read as if it did.
TEST(MapReader, BrokenBlockListsAreRefusedAndNamed)
{
    auto typical = [] { return buildContainer(typicalMap()); };
    auto firstBlock = [](Bytes& c, const std::string& type) { return readU16(entryOf(c, type) + 32); };
    struct Case {
        const char* name;
        std::function<Bytes()> bytes;
        std::string why;  // after "Not a valid file: PATH"; "-" for a file that is taken
    } cases[] = {
        {"tre-in-header.img",
         [&] {
             Bytes c = typical();
             listBlocks(entryOf(c, "TRE"), {0, 1, 2, 3});
             return c;
         },
         ": its TRE starts in the header or directory"},
        {"rgn-in-directory.img",
         [&] {
             // Block 2 of 512 bytes is the directory's first entry.
             Bytes c = typical();
             std::vector<uint16_t> blocks;
             for (uint16_t b = 2; b < 2 + 98; ++b)
                 blocks.push_back(b);
             listBlocks(entryOf(c, "RGN"), blocks);
             return c;
         },
         ": its RGN starts in the header or directory"},
        {"tre-size-past-its-blocks.img",
         [&] {
             // The TRE lists its 4 blocks but claims 3000 bytes: 6 blocks.
             Bytes c = typical();
             writeU32(entryOf(c, "TRE") + 12, 3000);
             return c;
         },
         ": the blocks of its TRE do not cover its size"},
        {"scattered.img",
         [] {
             FixtureContainer f = typicalMap();
             f.scatterBlocks = true;
             return buildContainer(f);
         },
         ": the blocks of its TRE are not in order"},
        {"lbl-on-rgn.img",
         [&] {
             Bytes c = typical();
             const uint16_t rgn = firstBlock(c, "RGN");
             std::vector<uint16_t> blocks;
             for (uint16_t b = 0; b < 20; ++b)
                 blocks.push_back(static_cast<uint16_t>(rgn + 10 + b));
             listBlocks(entryOf(c, "LBL"), blocks);
             return c;
         },
         ": its RGN and LBL share blocks"},
        {"net-on-tre-end.img",
         [&] {
             Bytes c = typical();
             const uint16_t tre = firstBlock(c, "TRE");
             listBlocks(entryOf(c, "NET"), {static_cast<uint16_t>(tre + 3), static_cast<uint16_t>(tre + 4)});
             return c;
         },
         ": its TRE and NET share blocks"},
        {"past-the-end.img",
         [&] {
             Bytes c = typical();
             c.resize(c.size() - 1000);
             return c;
         },
         ""},
        {"extra-listed-block.img",
         [&] {
             // A list longer than the size needs is a whole list (writers list one more).
             Bytes c = typical();
             const uint16_t tre = firstBlock(c, "TRE");
             listBlocks(entryOf(c, "TRE"), {tre, uint16_t(tre + 1), uint16_t(tre + 2), uint16_t(tre + 3),
                                            uint16_t(tre + 4)});
             writeU32(entryOf(c, "TRE") + 12, 2000);
             return c;
         },
         "-"},
        {"list-ended-by-zeros.img",
         [&] {
             // Entries written only up to their last block read 0 after it.
             Bytes c = typical();
             uint8_t* tre = entryOf(c, "TRE");
             std::fill(tre + 32 + 2 * 4, tre + 512, 0);
             return c;
         },
         "-"},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        for (uint8_t key : {uint8_t{0}, uint8_t{0x5A}}) {
            const Bytes bytes = key == 0 ? c.bytes() : scrambledContainer(c.bytes(), key);
            const ReadResult r = readBytes(dir, c.name, bytes);
            if (c.why == "-") {
                EXPECT_TRUE(r.map) << c.name << ": " << r.output;
                EXPECT_EQ(r.output, "") << c.name;
                continue;
            }
            EXPECT_FALSE(r.map) << c.name;
            EXPECT_EQ(r.output, "Not a valid file: " + dir.file(c.name) + c.why + "\n") << c.name;
            EXPECT_EQ(r.reading.fault, c.why.empty() ? MapFileFault::NotAMapFile : MapFileFault::BrokenBlockList)
                << c.name;
        }
    }
}

// A container of several maps (an earlier GMAPSUPP.IMG) gives every map,
// each with the subfiles of its own name.
TEST(MapReader, AContainerOfSeveralMapsGivesEachWhole)
{
    auto twoMaps = [] {
        FixtureContainer f;
        f.mapName = "22000001";
        f.subfiles = {{"TRE", treSubfile(2000, 0xBC, 22000001), "22000001"},
                      {"RGN", patternBytes(5000, 2), "22000001"},
                      {"LBL", patternBytes(3000, 3), "22000001"},
                      {"NET", patternBytes(700, 4), "22000001"},
                      {"TRE", treSubfile(1500, 0xBC, 63240009), "63240009"},
                      {"RGN", patternBytes(6000, 5), "63240009"},
                      {"LBL", patternBytes(2500, 6), "63240009"},
                      {"MPS", patternBytes(90, 7), "MAPSUNLO"}};
        return f;
    };
    ScratchDir dir;
    ReadResult r = readBytes(dir, "old.img", buildContainer(twoMaps()));
    ASSERT_TRUE(r.reading) << r.output;
    ASSERT_EQ(r.reading.maps.size(), 2u);
    const LoadedMap& first = *r.reading.maps[0];
    const LoadedMap& second = *r.reading.maps[1];
    EXPECT_EQ(first.name, "22000001");
    EXPECT_EQ(first.mapId, 22000001u);
    EXPECT_EQ(first.net.size, 700u);
    EXPECT_EQ(first.rgn.size, 5000u);
    EXPECT_EQ(second.name, "63240009");
    EXPECT_EQ(second.mapId, 63240009u);
    EXPECT_EQ(second.net.size, 0u) << "the other map's NET is not this one's";
    EXPECT_EQ(second.rgn.size, 6000u);
    EXPECT_EQ(second.lbl.size, 2500u);
    EXPECT_NE(first.tre.firstBlock, second.tre.firstBlock);
    EXPECT_EQ(second.trePath, dir.file("old.img"));

    // A map whose TRE header asks for its ID to be written keeps the ID its
    // writer wrote: the same default for both would make them duplicates.
    FixtureContainer patched = twoMaps();
    patched.subfiles[0].data = treSubfile(2000, 0x78, 22000001);
    patched.subfiles[4].data = treSubfile(1500, 0x78, 0);
    r = readBytes(dir, "patched.img", buildContainer(patched), 9990004);
    ASSERT_TRUE(r.reading) << r.output;
    EXPECT_EQ(r.reading.maps[0]->mapId, 22000001u);
    EXPECT_FALSE(r.reading.maps[0]->patchMapId);
    EXPECT_EQ(r.reading.maps[1]->mapId, 9990004u);
    EXPECT_TRUE(r.reading.maps[1]->patchMapId);

    struct Case {
        const char* name;
        std::function<void(FixtureContainer&)> change;
        std::string message;  // "$" stands for the path
    } cases[] = {
        {"nolbl.img", [](FixtureContainer& f) { f.subfiles.erase(f.subfiles.begin() + 6); },
         "Not a valid map file - LBL of 63240009 is missing: $"},
        {"stray.img", [](FixtureContainer& f) { f.subfiles.push_back({"NOD", patternBytes(300, 8), "11111111"}); },
         "Not a valid file: $: its 11111111.NOD belongs to no map"},
        {"twice.img", [](FixtureContainer& f) { f.subfiles.push_back({"RGN", patternBytes(300, 8), "22000001"}); },
         "Not a valid file: $: 22000001 has two RGN"},
    };
    for (const Case& c : cases) {
        FixtureContainer f = twoMaps();
        c.change(f);
        r = readBytes(dir, c.name, buildContainer(f));
        std::string expected = c.message + "\n";
        expected.replace(expected.find('$'), 1, dir.file(c.name));
        EXPECT_FALSE(r.reading) << c.name;
        EXPECT_EQ(r.output, expected) << c.name;
    }

    // Two maps sharing blocks across names are as broken as one map's would be.
    Bytes bytes = buildContainer(twoMaps());
    uint8_t* secondRgn = nullptr;
    for (size_t at = 1024; at + 512 <= bytes.size(); at += 512)
        if (std::memcmp(&bytes[at + 1], "63240009RGN", 11) == 0)
            secondRgn = &bytes[at];
    ASSERT_NE(secondRgn, nullptr);
    uint8_t* firstRgn = entryOf(bytes, "RGN");
    std::memcpy(secondRgn + 32, firstRgn + 32, 480);
    writeU32(secondRgn + 12, 4000);
    r = readBytes(dir, "across.img", bytes);
    EXPECT_FALSE(r.reading);
    EXPECT_EQ(r.output, "Not a valid file: " + dir.file("across.img") + ": its 22000001.RGN and 63240009.RGN share blocks\n");
}

// A subfile downloaded to a work folder is read from there and named as the
// receiver names it.
TEST(MapReader, MessagesNameTheInputAsShown)
{
    ScratchDir dir;
    writeFile(dir.file("12345678.TRE"), bareSubfile("TRE", 400, 0x74));
    MapFileReading reading = readMapFile(MapInput(dir.file("12345678.TRE"), "12345678.TRE"), 1);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading.maps[0]->trePath, dir.file("12345678.TRE"));
    EXPECT_EQ(reading.maps[0]->shownAs, "12345678.TRE");
    EXPECT_EQ(reading.maps[0]->name, "12345678");
    EXPECT_EQ(reading.notes, (std::vector<std::string>{"Map : 12345678.TRE does not have a valid ID",
                                                       "Map will not be visible in maplist in GPS"}));
    reading = readMapFile(MapInput(dir.file("12345678.RGN"), "12345678.RGN"), 1);
    EXPECT_EQ(reading.problem, "Could not open file: 12345678.RGN: No such file or directory");
    writeFile(dir.file("12345678.LBL"), Bytes{});
    reading = readMapFile(MapInput(dir.file("12345678.LBL"), "12345678.LBL"), 1);
    EXPECT_EQ(reading.problem, "Not a valid file: 12345678.LBL");
}
