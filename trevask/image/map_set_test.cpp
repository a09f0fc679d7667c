#include <gtest/gtest.h>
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

std::unique_ptr<LoadedMap> mapWithId(uint32_t id, const std::string& path)
{
    auto map = mapWith(100, 100, 100);
    map->mapId = id;
    map->trePath = path;
    return map;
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
    std::ostringstream out;
    Console console(out);
    sortMapsById(maps, console);
    std::vector<std::string> order;
    for (const auto& m : maps)
        order.push_back(m->trePath);
    EXPECT_EQ(order, (std::vector<std::string>{"z1", "z2", "b", "c", "a", "big"}));
    EXPECT_EQ(out.str(), "");
}

TEST(MapSetSort, DuplicateIdNamesBothFilesInInputOrder)
{
    MapList maps;
    maps.push_back(mapWithId(500, "first.img"));
    maps.push_back(mapWithId(1000034, "a.img"));
    maps.push_back(mapWithId(7, "other.img"));
    maps.push_back(mapWithId(1000034, "b.img"));
    std::ostringstream out;
    Console console(out);
    try {
        sortMapsById(maps, console);
        FAIL() << "duplicate not found";
    } catch (const TrevaskError& e) {
        EXPECT_STREQ(e.what(), "duplicate maps ID");
    }
    EXPECT_EQ(out.str(), "Error! Duplicate maps ID!\nMaps : a.img and b.img\n");
    EXPECT_TRUE(maps.empty());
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
