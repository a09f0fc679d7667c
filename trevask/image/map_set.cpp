#include "trevask/image/map_set.h"

#include <algorithm>

#include "trevask/core/errors.h"

void sortMapsById(MapList& maps, Console& console)
{
    std::stable_sort(maps.begin(), maps.end(), [](const auto& a, const auto& b) { return a->mapId < b->mapId; });
    // After a stable sort, equal IDs sit side by side in input order.
    for (size_t i = 1; i < maps.size(); ++i) {
        if (maps[i]->mapId != 0 && maps[i]->mapId == maps[i - 1]->mapId) {
            console.line("Error! Duplicate maps ID!");
            console.line("Maps : " + maps[i - 1]->trePath + " and " + maps[i]->trePath);
            maps.clear();
            throw TrevaskError("duplicate maps ID", alreadyShown);
        }
    }
}

void applyTypFamily(MapList& maps, Console& console)
{
    const LoadedMap* typ = nullptr;
    for (const auto& map : maps) {
        if (map->typ.size == 0)
            continue;
        if (typ && typ->productCode != map->productCode) {
            console.line("Error! TYP files of different families: " + typ->typPath + " and " + map->typPath);
            throw TrevaskError("TYP families differ", alreadyShown);
        }
        typ = map.get();
    }
    if (!typ)
        return;
    for (auto& map : maps)
        if (map->tre.size != 0)
            map->productCode = typ->productCode;
}

uint32_t assignMapSetName(MapList& maps, const std::string& mapSetName)
{
    uint32_t length = 0;
    for (auto& map : maps) {
        if (map->tre.size == 0)
            continue;
        if (mapSetName.size() > 1)
            map->mapSetName = mapSetName;
        length += mapRecordLength(*map) + familyRecordLength(*map);
    }
    return length + setRecordLength(mapSetName);
}

uint32_t neededBlocks(uint32_t size, int32_t blockSize)
{
    const auto b = static_cast<uint32_t>(blockSize);
    return size / b + (size % b != 0 ? 1 : 0);
}

uint32_t listedBlocks(uint32_t size, int32_t blockSize)
{
    // Computed in floating point on purpose: the layout depends on this rounding.
    return static_cast<uint32_t>(static_cast<double>(size) / blockSize + 0.5) + 1;
}

uint32_t productListListedBlocks(uint32_t length, int32_t blockSize)
{
    return length / static_cast<uint32_t>(blockSize) + 1;
}

uint32_t entriesFor(uint32_t listed)
{
    return (listed + 239) / 240;
}

ImagePlan planImage(const MapList& maps, int32_t blockSize, bool noProductList, uint32_t productListLength)
{
    ImagePlan plan;
    plan.blockSize = blockSize;
    plan.hasProductList = !noProductList;
    int64_t listedTotal = 0;
    for (const auto& map : maps) {
        if (!noProductList && map->tre.size != 0)
            ++plan.mapCount;
        for (SubfileKind kind : imageLayoutOrder) {
            const uint32_t size = map->slot(kind).size;
            if (size == 0)
                continue;
            const uint32_t listed = listedBlocks(size, blockSize);
            plan.dataBlocks += neededBlocks(size, blockSize);
            plan.directoryEntries += entriesFor(listed);
            listedTotal += listed;
        }
    }
    if (!noProductList) {
        plan.productListLength = productListLength;
        const uint32_t listed = productListListedBlocks(productListLength, blockSize);
        plan.dataBlocks += neededBlocks(productListLength, blockSize);
        plan.directoryEntries += entriesFor(listed);
        listedTotal += listed;
    }
    plan.headerBlocks = (plan.directoryEntries + 2) * 512 / blockSize + 1;
    plan.listedBlocksTotal = plan.headerBlocks + listedTotal;
    plan.bytesToSend = plan.dataBlocks * blockSize + (plan.directoryEntries + 2) * 512 + 1024;
    return plan;
}

std::string planLimitProblem(const ImagePlan& plan)
{
    if (plan.headerBlocks > 240)
        return "Too many map files for one map set: the directory needs " + std::to_string(plan.headerBlocks) +
               " blocks of " + std::to_string(plan.blockSize) + " bytes, at most 240 fit";
    if (plan.listedBlocksTotal > 65535)
        return "Map set too large: it needs " + std::to_string(plan.listedBlocksTotal) + " blocks of " +
               std::to_string(plan.blockSize) + " bytes, at most 65535 fit (try a larger block size with -b)";
    return {};
}

std::string largestSetProblem(const ImagePlan& plan)
{
    if (plan.headerBlocks > 240)
        return planLimitProblem(plan);
    const int64_t bytes = plan.listedBlocksTotal * plan.blockSize;
    return "Map set too large for one image: " + std::to_string(bytes / 1000000) +
           " MB, and an image file on a FAT32 card holds at most 4 GB (65535 blocks of " +
           std::to_string(plan.blockSize) + " bytes)";
}
