#include <gtest/gtest.h>
#include <functional>
#include <sstream>

#include "trevask/core/errors.h"
#include "trevask/image/map_set.h"

namespace {

std::unique_ptr<LoadedMap> mapWith(uint32_t tre, uint32_t lbl, uint32_t rgn, const std::string& description = "Topo")
{
    auto map = std::make_unique<LoadedMap>();
    map->tre.size = tre;
    map->lbl.size = lbl;
    map->rgn.size = rgn;
    map->tre.firstBlock = map->lbl.firstBlock = map->rgn.firstBlock = 0;
    map->description = description;
    map->mapSetName = "My maps";
    return map;
}

// A map read from `path`, named after it.
std::unique_ptr<LoadedMap> mapWithId(uint32_t id, const std::string& path, const std::string& name = {})
{
    auto map = mapWith(100, 100, 100);
    map->mapId = id;
    map->trePath = map->lblPath = map->rgnPath = path;
    map->shownAs = path;
    map->name = name.empty() ? path.substr(0, 8) : name;
    return map;
}

std::string problemText(const MapSetPlan& plan)
{
    std::string text;
    for (const std::string& line : plan.problem ? plan.problem->lines : std::vector<std::string>{})
        text += line + "\n";
    return text;
}

}  // namespace

TEST(MapSetPlan, WorkedExampleWithAndWithoutProductList)
{
    MapList maps;
    maps.push_back(mapWith(2000, 10000, 50000));
    const uint32_t p = assignMapSetName(maps, "MAP SET NAME");
    EXPECT_EQ(p, 75u);  // map record 38, family record 20, set record 17
    EXPECT_EQ(maps[0]->mapSetName, "MAP SET NAME");

    const ImagePlan withList = planImage(maps, 1024, false, p);
    EXPECT_EQ(withList.dataBlocks, 62);
    EXPECT_EQ(withList.directoryEntries, 4);
    EXPECT_EQ(withList.headerBlocks, 4);
    EXPECT_EQ(withList.bytesToSend, 67584);
    EXPECT_EQ(withList.mapCount, 1);
    EXPECT_EQ(withList.listedBlocksTotal, 4 + 3 + 11 + 50 + 1);

    const ImagePlan withoutList = planImage(maps, 1024, true, 0);
    EXPECT_EQ(withoutList.dataBlocks, 61);
    EXPECT_EQ(withoutList.directoryEntries, 3);
    EXPECT_EQ(withoutList.headerBlocks, 3);
    EXPECT_EQ(withoutList.bytesToSend, 66048);
    EXPECT_EQ(withoutList.mapCount, 0);
}

TEST(MapSetPlan, ListedBlocksRoundHalfUpAndAddOne)
{
    struct Case {
        uint32_t size;
        int32_t blockSize;
        uint32_t needed, listed, entries;
    } cases[] = {
        {1024, 1024, 1, 2, 1},      {1500, 1024, 2, 2, 1},      {1600, 1024, 2, 3, 1},      {1, 512, 1, 1, 1},
        {122700, 512, 240, 241, 2}, {122880, 512, 240, 241, 2}, {122600, 512, 240, 240, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(neededBlocks(c.size, c.blockSize), c.needed) << c.size;
        EXPECT_EQ(listedBlocks(c.size, c.blockSize), c.listed) << c.size;
        EXPECT_EQ(entriesFor(listedBlocks(c.size, c.blockSize)), c.entries) << c.size;
    }
    EXPECT_EQ(productListListedBlocks(75, 1024), 1u);
    EXPECT_EQ(productListListedBlocks(1024, 1024), 2u);
}

TEST(MapSetPlan, OneCharacterSetNameLeavesTheMapsInMyMaps)
{
    MapList maps;
    maps.push_back(mapWith(2000, 10000, 50000));
    maps.push_back(mapWith(0, 0, 0));  // no TRE: not in the product list
    maps[1]->net.size = 100;
    EXPECT_EQ(assignMapSetName(maps, "X"), (7 + 4 + 22) + (7 + 8) + (1 + 5u));
    EXPECT_EQ(maps[0]->mapSetName, "My maps");
    EXPECT_EQ(assignMapSetName(maps, "XY"), (2 + 4 + 22) + (2 + 8) + (2 + 5u));
    EXPECT_EQ(maps[0]->mapSetName, "XY");
    EXPECT_EQ(maps[1]->mapSetName, "My maps");
    EXPECT_EQ(planImage(maps, 1024, false, 1).mapCount, 1);
}

TEST(MapSetSort, OrdersByUnsignedIdKeepingInputOrderForZero)
{
    MapList maps;
    maps.push_back(mapWithId(30, "a"));
    maps.push_back(mapWithId(0, "z1"));
    maps.push_back(mapWithId(0x80000000u, "big"));
    maps.push_back(mapWithId(10, "b"));
    maps.push_back(mapWithId(0, "z2"));
    maps.push_back(mapWithId(20, "c"));
    const MapSetPlan plan = planMapSet(maps, {"SET", 0, false});
    std::vector<std::string> order;
    for (const auto& m : maps)
        order.push_back(m->trePath);
    EXPECT_EQ(order, (std::vector<std::string>{"z1", "z2", "b", "c", "a", "big"}));
    EXPECT_FALSE(plan.problem) << problemText(plan);
}

TEST(MapSetSort, DuplicateIdNamesBothFilesInInputOrder)
{
    MapList maps;
    maps.push_back(mapWithId(500, "first.img"));
    maps.push_back(mapWithId(1000034, "a.img"));
    maps.push_back(mapWithId(7, "other.img"));
    maps.push_back(mapWithId(1000034, "b.img"));
    const MapSetPlan plan = planMapSet(maps, {"SET", 0, false});
    ASSERT_TRUE(plan.problem);
    EXPECT_EQ(plan.problem->kind, MapSetProblem::Kind::DuplicateId);
    EXPECT_EQ(plan.problem->failure, "duplicate maps ID");
    EXPECT_TRUE(plan.problem->beforePreparing());
    EXPECT_EQ(problemText(plan), "Error! Duplicate maps ID!\nMaps : a.img and b.img\n");
}

// The directory finds a subfile by name and kind: a name twice for one kind
// would hide one of the maps, whatever their IDs.
TEST(MapSetSort, TwoSubfilesOfOneKindUnderOneNameAreRefused)
{
    auto bare = [](SubfileKind kind, const std::string& path) {
        auto map = std::make_unique<LoadedMap>();
        map->slot(kind) = {0, 0, 500};
        map->path(kind) = map->shownAs = path;
        map->name = path.substr(0, 8);
        return map;
    };
    struct Case {
        const char* what;
        std::function<MapList()> maps;
        std::string problem;  // empty: taken
    } cases[] = {
        {"one name, two IDs",
         [&] {
             MapList m;
             m.push_back(mapWithId(1, "a.img", "12345678"));
             m.push_back(mapWithId(2, "b.img", "12345678"));
             return m;
         },
         "Error! Duplicate map name: 12345678\nMaps : a.img and b.img\n"},
        {"two unnumbered tiles of one name, named in input order",
         [&] {
             MapList m;
             m.push_back(mapWithId(0, "z.img", "TILE"));
             m.push_back(mapWithId(5, "other.img"));
             m.push_back(mapWithId(0, "y.img", "TILE"));
             return m;
         },
         "Error! Duplicate map name: TILE\nMaps : z.img and y.img\n"},
        {"one map's subfiles, each a file of its own (a rebuild)",
         [&] {
             MapList m;
             m.push_back(bare(SubfileKind::Tre, "12345678.TRE"));
             m.push_back(bare(SubfileKind::Lbl, "12345678.LBL"));
             m.push_back(bare(SubfileKind::Rgn, "12345678.RGN"));
             m.push_back(bare(SubfileKind::Net, "12345678.NET"));
             return m;
         },
         ""},
        {"the same subfile twice",
         [&] {
             MapList m;
             m.push_back(bare(SubfileKind::Tre, "12345678.TRE"));
             m.push_back(bare(SubfileKind::Lbl, "12345678.LBL"));
             m.push_back(bare(SubfileKind::Lbl, "12345678.LBL"));
             return m;
         },
         "Error! Duplicate map name: 12345678\nMaps : 12345678.LBL and 12345678.LBL\n"},
        {"names differ in their last character",
         [&] {
             MapList m;
             m.push_back(mapWithId(0, "a.img", "1234567A"));
             m.push_back(mapWithId(0, "b.img", "1234567B"));
             return m;
         },
         ""},
    };
    for (const Case& c : cases) {
        MapList maps = c.maps();
        const MapSetPlan plan = planMapSet(maps, {"SET", 0, true});
        EXPECT_EQ(problemText(plan), c.problem) << c.what;
        if (!c.problem.empty()) {
            EXPECT_EQ(plan.problem->failure, "duplicate map name") << c.what;
            EXPECT_TRUE(plan.problem->beforePreparing()) << c.what;
        }
    }
}

TEST(MapSetPlan, BlockSizeFollowsTheLastLargeMapUnlessOneIsAskedFor)
{
    struct Case {
        std::vector<uint32_t> largest;  // each map's largest subfile, in input order
        int32_t requested;
        int32_t expected;
    } cases[] = {
        {{1000}, 0, 1024},
        {{3'000'000, 1'000'000}, 0, 1024},
        {{1'000'000, 3'000'000}, 0, 2048},
        {{3'000'000}, 512, 512},
    };
    for (const Case& c : cases) {
        MapList maps;
        for (size_t i = 0; i < c.largest.size(); ++i) {
            maps.push_back(mapWithId(static_cast<uint32_t>(i + 1), "m" + std::to_string(i) + ".img"));
            maps.back()->rgn.size = c.largest[i];
        }
        const MapSetPlan plan = planMapSet(maps, {"SET", c.requested, false});
        EXPECT_FALSE(plan.problem) << problemText(plan);
        EXPECT_EQ(plan.image.blockSize, c.expected) << c.largest.size() << " maps, -b" << c.requested;
    }
}

TEST(MapSetPlan, SetsBeyondTheBlockNumberingAreRefused)
{
    MapList maps;
    // 900 entries: too many for a header area of 512-byte blocks, not of 2048.
    for (int i = 0; i < 300; ++i)
        maps.push_back(mapWith(100, 100, 100));
    ImagePlan plan = planImage(maps, 512, true, 0);
    EXPECT_GT(plan.headerBlocks, 240);
    EXPECT_NE(planLimitProblem(plan), "");
    EXPECT_EQ(planLimitProblem(planImage(maps, 2048, true, 0)), "");

    MapList big;
    big.push_back(mapWith(100, 100, 40'000'000));
    plan = planImage(big, 512, true, 0);
    EXPECT_GT(plan.listedBlocksTotal, 65535);
    EXPECT_NE(planLimitProblem(plan), "");
    EXPECT_EQ(planLimitProblem(planImage(big, 2048, true, 0)), "");
}
