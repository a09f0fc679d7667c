#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "trevask/core/console.h"
#include "trevask/image/loaded_map.h"

using MapList = std::vector<std::unique_ptr<LoadedMap>>;

// Sorts the maps by map ID (unsigned, maps with equal ID keep their input
// order). Two maps sharing an ID other than 0 are reported and raise
// TrevaskError("duplicate maps ID").
void sortMapsById(MapList& maps, Console& console);

// With a TYP file in the set, every map takes the TYP's family and product,
// which is how the receiver ties the custom styles to the maps. TYP files of
// different families are reported and raise TrevaskError.
void applyTypFamily(MapList& maps, Console& console);

// Gives every map with a TRE subfile the upload's map set name (when it has
// more than one character) and returns the product list's length in bytes.
uint32_t assignMapSetName(MapList& maps, const std::string& mapSetName);

// Product-list record lengths.
inline uint32_t mapRecordLength(const LoadedMap& map)
{
    return static_cast<uint32_t>(map.mapSetName.size() + map.description.size() + 22);
}
inline uint32_t familyRecordLength(const LoadedMap& map)
{
    return static_cast<uint32_t>(map.mapSetName.size() + 8);
}
inline uint32_t setRecordLength(const std::string& mapSetName)
{
    return static_cast<uint32_t>(mapSetName.size() + 5);
}

// Blocks a subfile of `size` bytes fills, and the blocks its directory entries
// list: one more whenever the size is a whole number of blocks or its remainder
// is at least half a block.
uint32_t neededBlocks(uint32_t size, int32_t blockSize);
uint32_t listedBlocks(uint32_t size, int32_t blockSize);
uint32_t productListListedBlocks(uint32_t length, int32_t blockSize);
uint32_t entriesFor(uint32_t listedBlocks);

// The numbers that fix the image before a byte of it is written.
struct ImagePlan {
    int32_t blockSize = 0;
    bool hasProductList = false;
    uint32_t productListLength = 0;  // P
    int64_t directoryEntries = 0;    // E, the header's own entry not counted
    int64_t headerBlocks = 0;        // H
    int64_t dataBlocks = 0;          // D
    int64_t listedBlocksTotal = 0;   // H plus every listed block: the image's blocks
    int64_t bytesToSend = 0;
    int32_t mapCount = 0;
};

ImagePlan planImage(const MapList& maps, int32_t blockSize, bool noProductList, uint32_t productListLength);

// Block numbers are 16-bit and the header area is listed by one entry: gives a
// message for a set that does not fit, or an empty string.
std::string planLimitProblem(const ImagePlan& plan);

// The largest block size the header's two exponents and the receivers take.
constexpr int32_t largestBlockSize = 65536;
// Why a set does not fit even in blocks of largestBlockSize: 65535 of them
// are 4 GB, the most one file on a FAT32 card can hold.
std::string largestSetProblem(const ImagePlan& plan);
