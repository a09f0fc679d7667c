#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <optional>

#include "trevask/image/loaded_map.h"

using MapList = std::vector<std::unique_ptr<LoadedMap>>;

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

// What the uploaders ask of a map set.
struct MapSetRequest {
    std::string mapSetName;
    // 512, 1024 or 2048; 0: the maps' largest subfiles decide, and a set too
    // large for that takes larger blocks.
    int32_t requestedBlockSize = 0;
    bool noProductList = false;
};

// Why the uploaders refuse a set, in the lines they print for it.
struct MapSetProblem {
    enum class Kind {
        DuplicateId,    // two maps of one ID other than 0
        DuplicateName,  // two subfiles of one kind under one 8-character name
        TypFamilies,    // TYP files of different families
        TooLarge,       // no image of the asked (or any) block size holds it
    };
    Kind kind;
    std::vector<std::string> lines;
    // The error that ends the job ("duplicate maps ID").
    std::string failure;
    // Found among the maps, before the image itself is planned: the
    // uploaders say so before "Preparing...".
    bool beforePreparing() const { return kind != Kind::TooLarge; }
};

struct MapSetPlan {
    ImagePlan image;
    std::optional<MapSetProblem> problem;
};

// The block size the maps ask for, from `start`, in input order: a map whose
// largest subfile is above 720896 bytes sets 1024, above 2097152 sets 2048.
int32_t blockSizeForMaps(const MapList& maps, int32_t start = 1024);

// Plans a map set from its maps in input order: sorts them by map ID (equal
// IDs keep their input order), gives them a TYP file's family, the set's name
// and the product list, and fixes the block size and the image's numbers. A
// set the uploaders refuse comes with its problem; the numbers are planned
// all the same, so an estimate can show them. Prints nothing.
MapSetPlan planMapSet(MapList& maps, const MapSetRequest& request);
