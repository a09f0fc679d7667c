#include "trevask/image/map_set.h"

#include <algorithm>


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

namespace {

// The name as the directory holds it: 8 characters, zeros after a short one.
std::string directoryName(const std::string& name)
{
    std::string padded = name.substr(0, 8);
    padded.resize(8, '\0');
    return padded;
}

std::string shownName(const std::string& name)
{
    std::string shown(directoryName(name).c_str());
    while (!shown.empty() && shown.back() == ' ')
        shown.pop_back();
    return shown;
}

// After a stable sort by ID, equal IDs sit side by side in input order.
std::optional<MapSetProblem> duplicateId(const MapList& sorted)
{
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i]->mapId != 0 && sorted[i]->mapId == sorted[i - 1]->mapId)
            return MapSetProblem{MapSetProblem::Kind::DuplicateId,
                                 {"Error! Duplicate maps ID!",
                                  "Maps : " + sorted[i - 1]->shownAs + " and " + sorted[i]->shownAs},
                                 "duplicate maps ID"};
    return std::nullopt;
}

// The receiver finds a subfile by name and kind: a second one of both would
// stand in the directory twice, and one of the two maps would not show.
std::optional<MapSetProblem> duplicateName(const std::vector<const LoadedMap*>& inputOrder)
{
    for (size_t j = 1; j < inputOrder.size(); ++j) {
        for (size_t i = 0; i < j; ++i) {
            const LoadedMap& a = *inputOrder[i];
            const LoadedMap& b = *inputOrder[j];
            if (directoryName(a.name) != directoryName(b.name))
                continue;
            for (SubfileKind kind : imageLayoutOrder)
                if (a.slot(kind).size != 0 && b.slot(kind).size != 0)
                    return MapSetProblem{MapSetProblem::Kind::DuplicateName,
                                         {"Error! Duplicate map name: " + shownName(a.name),
                                          "Maps : " + a.shownAs + " and " + b.shownAs},
                                         "duplicate map name"};
        }
    }
    return std::nullopt;
}

// With a TYP file in the set, every map takes the TYP's family and product,
// which is how the receiver ties the custom styles to the maps.
std::optional<MapSetProblem> applyTypFamily(MapList& maps)
{
    const LoadedMap* typ = nullptr;
    for (const auto& map : maps) {
        if (map->typ.size == 0)
            continue;
        if (typ && typ->productCode != map->productCode)
            return MapSetProblem{MapSetProblem::Kind::TypFamilies,
                                 {"Error! TYP files of different families: " + typ->shownAs + " and " + map->shownAs},
                                 "TYP families differ"};
        typ = map.get();
    }
    if (typ)
        for (auto& map : maps)
            if (map->tre.size != 0)
                map->productCode = typ->productCode;
    return std::nullopt;
}

}  // namespace

int32_t blockSizeForMaps(const MapList& maps, int32_t start)
{
    int32_t blockSize = start;
    for (const auto& map : maps) {
        uint32_t largest = 0;
        for (SubfileKind kind : imageLayoutOrder)
            largest = std::max(largest, map->slot(kind).size);
        if (largest > 0x200000)
            blockSize = 2048;
        else if (largest > 0xB0000)
            blockSize = 1024;
    }
    return blockSize;
}

MapSetPlan planMapSet(MapList& maps, const MapSetRequest& request)
{
    MapSetPlan result;
    std::vector<const LoadedMap*> inputOrder;
    for (const auto& map : maps)
        inputOrder.push_back(map.get());
    int32_t blockSize = blockSizeForMaps(maps);

    std::stable_sort(maps.begin(), maps.end(), [](const auto& a, const auto& b) { return a->mapId < b->mapId; });
    result.problem = duplicateId(maps);
    if (!result.problem)
        result.problem = duplicateName(inputOrder);
    if (!result.problem)
        result.problem = applyTypFamily(maps);

    const uint32_t productListLength = request.noProductList ? 0 : assignMapSetName(maps, request.mapSetName);
    if (request.requestedBlockSize != 0)
        blockSize = request.requestedBlockSize;
    result.image = planImage(maps, blockSize, request.noProductList, productListLength);
    // A set too large for its block size takes larger blocks, unless the size
    // was asked for; sets that fit keep their block size and their bytes.
    while (request.requestedBlockSize == 0 && !planLimitProblem(result.image).empty() &&
           blockSize < largestBlockSize) {
        blockSize *= 2;
        result.image = planImage(maps, blockSize, request.noProductList, productListLength);
    }
    if (const std::string tooLarge = planLimitProblem(result.image); !tooLarge.empty() && !result.problem)
        result.problem = MapSetProblem{MapSetProblem::Kind::TooLarge,
                                       {request.requestedBlockSize == 0 ? largestSetProblem(result.image) : tooLarge},
                                       "Map set too large"};
    return result;
}
