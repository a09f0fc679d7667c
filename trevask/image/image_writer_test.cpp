#include <gtest/gtest.h>
#include <map>
#include <sstream>

#include "trevask/core/errors.h"
#include "trevask/core/little_endian.h"
#include "trevask/image/image_writer.h"
#include "trevask/image/map_reader.h"
#include "trevask/image/testing/image_test_util.h"

namespace {

// Keeps every record and lays them into an image the way a file would.
class MemorySink : public ImageSink {
public:
    explicit MemorySink(bool oddRuns = false) : oddRuns_(oddRuns) {}
    void placeRecord(uint32_t address, const uint8_t* bytes, size_t count) override
    {
        records.push_back({address, Bytes(bytes, bytes + count)});
        if (image.size() < address + count)
            image.resize(address + count, 0);
        std::copy(bytes, bytes + count, image.begin() + address);
    }
    bool continuesOddRuns() const override { return oddRuns_; }

    struct Record {
        uint32_t address;
        Bytes bytes;
    };
    std::vector<Record> records;
    Bytes image;

private:
    bool oddRuns_;
};

struct Writing {
    std::ostringstream out;
    Console console{out};
    MemorySink sink;
    int64_t bytesToSend = 0;
    ImageRunState state;
    ImageWriter writer{console, sink, bytesToSend, state};
};

std::tm march5th2004()
{
    std::tm t{};
    t.tm_year = 104;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    return t;
}

// Reads the fixture files into maps, plans and writes the whole image into memory.
struct WholeImage {
    Bytes image;
    uint32_t blockCounter;
    std::vector<ImageEntry> entries;
    std::string output;
};

WholeImage writeWholeImage(const std::vector<std::string>& paths, bool noProductList, const std::string& setName,
                           int32_t blockSize = 1024)
{
    Writing w;
    MapList maps;
    for (size_t i = 0; i < paths.size(); ++i)
        maps.push_back(readSingleMap(paths[i], 9990001 + static_cast<uint32_t>(i)));
    std::stable_sort(maps.begin(), maps.end(), [](const auto& a, const auto& b) { return a->mapId < b->mapId; });
    uint32_t p = noProductList ? 0 : assignMapSetName(maps, setName);
    const ImagePlan plan = planImage(maps, blockSize, noProductList, p);
    w.bytesToSend = plan.bytesToSend;
    w.writer.writeImage(maps, plan, setName, "MAPSUNLO", noProductList, march5th2004());
    WholeImage result{w.sink.image, w.writer.blockCounter(), {}, w.out.str()};
    result.image.resize(std::max<size_t>(result.image.size(), result.blockCounter * size_t(blockSize)), 0);
    result.entries = readImageDirectory(result.image);
    return result;
}

FixtureContainer workedExample()
{
    FixtureContainer f;
    f.description1 = "Topo";
    f.subfiles = {{"TRE", treSubfile(2000, 0x74, 0), ""},
                  {"LBL", patternBytes(10000, 3), ""},
                  {"RGN", patternBytes(50000, 2), ""}};
    return f;
}

std::vector<uint16_t> range(uint16_t from, uint16_t to)
{
    std::vector<uint16_t> r;
    for (uint32_t b = from; b <= to; ++b)
        r.push_back(static_cast<uint16_t>(b));
    return r;
}

}  // namespace

TEST(ImageWriter, WorkedExampleLaysOutHeaderDirectoryDataAndProductList)
{
    ScratchDir dir;
    const FixtureContainer f = workedExample();
    writeFile(dir.file("a.img"), buildContainer(f));
    const WholeImage w = writeWholeImage({dir.file("a.img")}, false, "MAP SET NAME");

    EXPECT_EQ(w.blockCounter, 69u);  // the file is 70656 bytes
    ASSERT_EQ(w.entries.size(), 5u);
    struct Expected {
        const char* type;
        uint32_t entryOffset;
        uint32_t size;
        uint16_t first, last;
    } expected[] = {
        {"   ", 1024, 4096, 0, 3},    {"RGN", 1536, 50000, 4, 53}, {"TRE", 2048, 2000, 54, 56},
        {"LBL", 2560, 10000, 57, 67}, {"MPS", 3072, 75, 68, 68},
    };
    for (size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(expected[i].type);
        EXPECT_EQ(w.entries[i].type, expected[i].type);
        EXPECT_EQ(w.entries[i].entryOffsets, std::vector<uint32_t>{expected[i].entryOffset});
        EXPECT_EQ(w.entries[i].size, expected[i].size);
        EXPECT_EQ(w.entries[i].blocks, range(expected[i].first, expected[i].last));
    }
    EXPECT_EQ(w.entries[0].name, "        ");
    EXPECT_EQ(w.image[1024 + 0x10], 3);
    EXPECT_EQ(w.entries[1].name, "01000034");
    EXPECT_EQ(w.entries[4].name, "MAPSUNLO");

    // The data, byte for byte, at 4096 (RGN), 55296 (TRE), 58368 (LBL), 69632 (product list).
    EXPECT_EQ(Bytes(w.image.begin() + 4096, w.image.begin() + 4096 + 50000), f.subfiles[2].data);
    EXPECT_EQ(Bytes(w.image.begin() + 55296, w.image.begin() + 55296 + 2000), f.subfiles[0].data);
    EXPECT_EQ(Bytes(w.image.begin() + 58368, w.image.begin() + 58368 + 10000), f.subfiles[1].data);
    EXPECT_EQ(w.image[69632], 'L');

    // An entry is written only up to its last block number; the rest stays zero.
    EXPECT_EQ(readU16(&w.image[1024 + 32 + 2 * 3]), 3);
    EXPECT_EQ(readU16(&w.image[1024 + 32 + 2 * 4]), 0);
}

TEST(ImageWriter, WithoutProductListTheSetShrinksByItsEntryAndBlock)
{
    ScratchDir dir;
    writeFile(dir.file("a.img"), buildContainer(workedExample()));
    const WholeImage w = writeWholeImage({dir.file("a.img")}, true, "MAP SET NAME");
    EXPECT_EQ(w.blockCounter, 67u);  // 68608 bytes
    ASSERT_EQ(w.entries.size(), 4u);
    EXPECT_EQ(w.entries[0].size, 3072u);
    EXPECT_EQ(w.entries[0].blocks, range(0, 2));
    EXPECT_EQ(w.entries[1].blocks, range(3, 52));
    EXPECT_EQ(w.entries[2].blocks, range(53, 55));
    EXPECT_EQ(w.entries[3].blocks, range(56, 66));
}

TEST(ImageWriter, ProductListNamesEveryMapThenTheSetThenTheFamilies)
{
    ScratchDir dir;
    FixtureContainer a = workedExample();
    a.mapName = "00000020";
    a.description1 = "Beta";
    FixtureContainer b = workedExample();
    b.mapName = "00000010";
    b.description1 = "Al";
    writeFile(dir.file("a.img"), buildContainer(a));
    writeFile(dir.file("b.img"), buildContainer(b));
    const WholeImage w = writeWholeImage({dir.file("a.img"), dir.file("b.img")}, false, "NS");

    // Directory: map 10's subfiles, then map 20's, then the product list.
    ASSERT_EQ(w.entries.size(), 8u);
    EXPECT_EQ(w.entries[1].name, "00000010");
    EXPECT_EQ(w.entries[4].name, "00000020");
    EXPECT_EQ(w.entries[7].type, "MPS");

    Bytes expected;
    auto add = [&expected](std::initializer_list<uint8_t> bytes) { expected.insert(expected.end(), bytes); };
    add({'L', 23, 0, 18, 0, 0, 0, 10, 0, 0, 0, 'N', 'S', 0, 'A', 'l', 0, 0, 10, 0, 0, 0, 0, 0, 0, 0});
    add({'L', 25, 0, 18, 0, 0, 0, 20, 0, 0, 0, 'N', 'S', 0, 'B', 'e', 't', 'a', 0, 0, 20, 0, 0, 0, 0, 0, 0, 0});
    add({'V', 4, 0, 'N', 'S', 0, 1});
    add({'F', 7, 0, 18, 0, 0, 0, 'N', 'S', 0});
    add({'F', 7, 0, 18, 0, 0, 0, 'N', 'S', 0});
    EXPECT_EQ(w.entries[7].size, expected.size());
    EXPECT_EQ(w.entries[7].data, expected);
}

TEST(ImageWriter, SourcesAreCopiedUnscrambledWithTheMapIdPatched)
{
    ScratchDir dir;
    FixtureContainer f = workedExample();
    f.xorByte = 0x5A;
    f.subfiles[0].data = treSubfile(2000, 0x78, 0xDEADBEEF);
    writeFile(dir.file("x.img"), buildContainer(f));
    const WholeImage w = writeWholeImage({dir.file("x.img")}, false, "MAP SET NAME");

    EXPECT_EQ(w.image[0], 0) << "the image itself is not scrambled";
    Bytes tre = f.subfiles[0].data;
    writeU32(&tre[0x74], 9990001);
    EXPECT_EQ(w.entries[2].type, "TRE");
    EXPECT_EQ(w.entries[2].data, tre);
    EXPECT_EQ(w.entries[1].data, f.subfiles[2].data);
    EXPECT_EQ(w.entries[3].data, f.subfiles[1].data);
}

TEST(ImageWriter, LargeScrambledSourcesAreCutIntoTheRecordsOfARecordByRecordRead)
{
    // Long enough to be read in several pieces, and not a whole number of records.
    ScratchDir dir;
    FixtureContainer f = workedExample();
    f.xorByte = 0x96;
    f.subfiles[0].data = treSubfile(1'300'123, 0x78, 0xDEADBEEF);
    f.subfiles[2].data = patternBytes(2'600'001, 9);
    writeFile(dir.file("x.img"), buildContainer(f));

    Writing w;
    MapList maps;
    maps.push_back(readSingleMap(dir.file("x.img"), 9990001));
    const ImagePlan plan = planImage(maps, 1024, true, 0);
    w.bytesToSend = plan.bytesToSend;
    w.writer.writeImage(maps, plan, "", "MAPSUNLO", true, march5th2004());

    const std::vector<ImageEntry> entries = readImageDirectory(w.sink.image);
    Bytes tre = f.subfiles[0].data;
    writeU32(&tre[0x74], 9990001);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2].data, tre);
    EXPECT_EQ(entries[1].data, f.subfiles[2].data);
    // Each subfile's records run on without a gap, all of 250 bytes but its last.
    for (const ImageEntry& e : {entries[2], entries[1]}) {
        const uint32_t first = e.blocks.front() * 1024u;
        uint32_t expected = first;
        for (const MemorySink::Record& r : w.sink.records) {
            if (r.address < first || r.address >= first + e.size)
                continue;
            ASSERT_EQ(r.address, expected);
            expected += static_cast<uint32_t>(r.bytes.size());
            if (expected < first + e.size)
                ASSERT_EQ(r.bytes.size(), 250u) << "record at " << r.address;
        }
        EXPECT_GE(expected, first + e.size);
    }
}

TEST(ImageWriter, ASourceCutShortAfterLoadingPlacesItsWholeRecordsThenStops)
{
    ScratchDir dir;
    writeFile(dir.file("short.img"), patternBytes(100'100, 4));
    Writing w;
    uint32_t address = 0;
    try {
        // The file was listed with more bytes than it now has.
        w.writer.sendSubfileData(dir.file("short.img"), 0, 0, 0, 300'000, 512, false, 0);
        FAIL() << "a short source must stop the image";
    } catch (const TrevaskError&) {
    }
    for (const MemorySink::Record& r : w.sink.records)
        address = std::max<uint32_t>(address, r.address + static_cast<uint32_t>(r.bytes.size()));
    EXPECT_EQ(address, 100'000u);
    EXPECT_NE(w.out.str().find("Could not read file: " + dir.file("short.img")), std::string::npos);
}

TEST(ImageWriter, DirectoryListsKindsInLayoutOrderWhileDataIsCopiedInItsOwn)
{
    // One map with all seven kinds, each from a file of its own (as the
    // receiver sees the runs: the copy order is not the directory order).
    ScratchDir dir;
    auto map = std::make_unique<LoadedMap>();
    map->name = "00000042";
    map->blockSize = 512;
    map->description = "Seven";
    map->mapSetName = "My maps";
    uint8_t seed = 1;
    for (SubfileKind kind : layoutOrder) {
        const std::string path = dir.file(std::string("s.") + subfileType(kind));
        writeFile(path, patternBytes(600, seed++));
        map->path(kind) = path;
        map->slot(kind) = SubfileSlot{0, 0, 600};
    }
    Writing w;
    MapList maps;
    maps.push_back(std::move(map));
    const ImagePlan plan = planImage(maps, 512, true, 0);
    w.bytesToSend = plan.bytesToSend;
    w.writer.writeImage(maps, plan, "MAP SET NAME", "MAPSUNLO", true, march5th2004());

    Bytes image = w.sink.image;
    image.resize(w.writer.blockCounter() * size_t{512}, 0);
    const std::vector<ImageEntry> entries = readImageDirectory(image);
    std::vector<std::string> listed;
    std::map<uint32_t, std::string> typeAtAddress;
    for (size_t i = 1; i < entries.size(); ++i) {
        listed.push_back(entries[i].type);
        typeAtAddress[entries[i].blocks.front() * 512u] = entries[i].type;
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"RGN", "TRE", "SRT", "MDR", "LBL", "NET", "NOD"}));

    // Each subfile of 600 bytes is three records; the first of each names the copy order.
    std::vector<std::string> copied;
    for (const auto& record : w.sink.records)
        if (auto it = typeAtAddress.find(record.address); it != typeAtAddress.end())
            copied.push_back(it->second);
    EXPECT_EQ(copied, (std::vector<std::string>{"RGN", "TRE", "LBL", "NET", "NOD", "SRT", "MDR"}));
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].data, patternBytes(600, static_cast<uint8_t>(i))) << entries[i].type;
}

TEST(ImageWriter, LongSubfilesGetContinuationEntries)
{
    ScratchDir dir;
    FixtureContainer f = workedExample();
    f.subfiles[2].data = patternBytes(299 * 1024, 1);  // 300 listed blocks at 1024
    writeFile(dir.file("a.img"), buildContainer(f));
    const WholeImage w = writeWholeImage({dir.file("a.img")}, true, "MAP SET NAME");
    ASSERT_EQ(w.entries[1].type, "RGN");
    EXPECT_EQ(w.entries[1].entryOffsets, (std::vector<uint32_t>{1536, 2048}));
    EXPECT_EQ(w.entries[1].blocks.size(), 300u);
    EXPECT_EQ(w.entries[1].data, f.subfiles[2].data);
    // Second entry: size 0, part 1, 60 blocks.
    EXPECT_EQ(readU32(&w.image[2048 + 0x0C]), 0u);
    EXPECT_EQ(w.image[2048 + 0x11], 1);
    EXPECT_EQ(w.image[1536 + 0x11], 0);
    EXPECT_EQ(readU32(&w.image[1536 + 0x0C]), 299u * 1024);

    uint32_t counter = 100;
    const DirectoryEntry first = buildDirectoryEntry("RGN", counter, 300, "01000034", 5, 0);
    EXPECT_TRUE(first.moreBlocks);
    EXPECT_EQ(first.writtenLength, 32u + 480);
    EXPECT_EQ(counter, 340u);
    const DirectoryEntry second = buildDirectoryEntry("RGN", counter, 60, "01000034", 0, 1);
    EXPECT_FALSE(second.moreBlocks);
    EXPECT_EQ(second.writtenLength, 32u + 120);
    EXPECT_EQ(readU16(&second.bytes[0x20]), 340);
    EXPECT_EQ(counter, 400u);
}

TEST(ImageWriter, HeaderCarriesDateAndGeometry)
{
    const auto h = buildImageHeader(1024, march5th2004());
    EXPECT_EQ(h[0x00A], 3);
    EXPECT_EQ(h[0x00B], 104);
    EXPECT_EQ(h[0x039], 0xD4);
    EXPECT_EQ(h[0x03A], 0x07);
    EXPECT_EQ(h[0x03B], 3);
    EXPECT_EQ(h[0x03C], 5);
    EXPECT_EQ(h[0x03D], 14);
    EXPECT_EQ(h[0x03E], 7);
    EXPECT_EQ(h[0x03F], 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[0x10]), 7), std::string("DSKIMG\0", 7));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[0x41]), 7), std::string("GARMIN\0", 7));
    EXPECT_EQ(h[0x1FE], 0x55);
    EXPECT_EQ(h[0x1FF], 0xAA);
    EXPECT_EQ(h[0x065 + 29], ' ') << "the second creator part is padded with blanks";

    struct Case {
        int32_t blockSize;
        uint16_t sectors, heads, cylinders;
        uint8_t e2;
        uint16_t blocks;
        uint8_t endSector, endCylinder, sectorsByte;
    } cases[] = {
        {512, 4, 16, 16, 0, 1024, 0x04, 0x0F, 0x04},
        {1024, 16, 16, 28, 1, 3584, 0x10, 0x1B, 0x1C},
        {2048, 16, 16, 64, 2, 4096, 0x10, 0x3F, 0x40},
    };
    for (const Case& c : cases) {
        const auto g = buildImageHeader(c.blockSize, march5th2004());
        EXPECT_EQ(readU16(&g[0x018]), c.sectors);
        EXPECT_EQ(readU16(&g[0x01A]), c.heads);
        EXPECT_EQ(readU16(&g[0x01C]), c.cylinders);
        EXPECT_EQ(readU16(&g[0x05D]), c.heads);
        EXPECT_EQ(readU16(&g[0x05F]), c.sectors);
        EXPECT_EQ(g[0x061], 9);
        EXPECT_EQ(g[0x062], c.e2);
        EXPECT_EQ(readU16(&g[0x063]), c.blocks);
        const Bytes partition(g.begin() + 0x1BE, g.begin() + 0x1CE);
        EXPECT_EQ(partition,
                  (Bytes{0, 0, 1, 0, 0, 0x0F, c.endSector, c.endCylinder, 0, 0, 0, 0, 0, c.sectorsByte, 0, 0}));
    }
}

TEST(ImageWriter, RunsAreCutIntoEvenRecordsOfAtMost250Bytes)
{
    Writing w;
    w.bytesToSend = 100000;
    const Bytes run = patternBytes(251, 1);
    uint32_t address = 5000;
    w.writer.sendImageBlock(run.data(), run.size(), address);
    EXPECT_EQ(address, 5251u);
    ASSERT_EQ(w.sink.records.size(), 2u);
    EXPECT_EQ(w.sink.records[0].address, 5000u);
    EXPECT_EQ(w.sink.records[0].bytes, Bytes(run.begin(), run.begin() + 250));
    EXPECT_EQ(w.sink.records[1].address, 5250u);
    EXPECT_EQ(w.sink.records[1].bytes, (Bytes{run[250], 0}));
    EXPECT_EQ(w.out.str(), "\r5  %");
}

TEST(ImageWriter, OddRunsContinueOneByteEarlierWhereTheReceiverNeedsIt)
{
    std::ostringstream out;
    Console console(out);
    MemorySink sink(true);
    int64_t bytesToSend = 1000;
    ImageRunState state;
    ImageWriter writer(console, sink, bytesToSend, state);
    const Bytes first{1, 2, 3, 4, 5};
    const Bytes second{6, 7, 8};
    uint32_t address = 100;
    writer.sendImageBlock(first.data(), first.size(), address);
    writer.sendImageBlock(second.data(), second.size(), address);
    EXPECT_EQ(address, 108u);
    ASSERT_EQ(sink.records.size(), 2u);
    EXPECT_EQ(sink.records[0].address, 100u);
    EXPECT_EQ(sink.records[0].bytes, (Bytes{1, 2, 3, 4, 5, 0}));
    EXPECT_EQ(sink.records[1].address, 104u);
    EXPECT_EQ(sink.records[1].bytes, (Bytes{5, 6, 7, 8}));
}

TEST(ImageWriter, ProgressShowsTheTruncatedPercentageOncePerChange)
{
    Writing w;
    w.bytesToSend = 992;  // 1000 once the first run has raised it by 8
    const Bytes run(70, 0);
    uint32_t address = 0;
    w.writer.sendImageBlock(run.data(), run.size(), address);  // 70 * 100 / 1000 = 7
    address = 420;
    w.writer.sendImageBlock(run.data(), 2, address);  // 422 * 100 / 1008 = 41
    address = 421;
    w.writer.sendImageBlock(run.data(), 2, address);  // 423 * 100 / 1016 = 41: not shown again
    address = 5000;
    w.writer.sendImageBlock(run.data(), 2, address);  // capped at 100
    EXPECT_EQ(w.out.str(), "\r7  %\r41 %\r100%");
}
