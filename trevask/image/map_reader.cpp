#include "trevask/image/map_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "trevask/core/errors.h"
#include "trevask/image/binary_file.h"
#include "trevask/files/file_calls.h"
#include "trevask/core/little_endian.h"

namespace {

struct DamagedMapFile {};

constexpr int32_t directoryStart = 1024;
constexpr int32_t entrySize = 512;
constexpr int blocksPerEntry = 240;
constexpr uint8_t treHeaderLengthWithId = 0x78;
constexpr uint32_t treMapIdOffset = 0x74;
// Where a TYP header keeps its family ID and product ID (16 bits each).
constexpr int64_t typFamilyOffset = 0x2F;
constexpr int64_t typProductOffset = 0x31;

// Reads exactly count bytes at offset, or throws DamagedMapFile.
void readExactly(BinaryFile& file, int64_t offset, void* buffer, size_t count)
{
    if (file.seek(offset, SEEK_SET) != 0 || file.read(buffer, count) != count)
        throw DamagedMapFile{};
}

// Reads count bytes at offset; bytes past the end of the file read as zero.
void readPadded(BinaryFile& file, int64_t offset, uint8_t* buffer, size_t count)
{
    std::memset(buffer, 0, count);
    if (file.seek(offset, SEEK_SET) == 0)
        file.read(buffer, count);
}

// Characters up to the first zero byte, at most max.
std::string textField(const uint8_t* bytes, size_t max)
{
    size_t n = 0;
    while (n < max && bytes[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(bytes), n);
}

std::string rightTrimBlanks(std::string text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// Reads the TRE header-length byte and the map ID field at the start of a TRE subfile.
void readTreIdentity(BinaryFile& file, int64_t treStart, uint8_t& headerLength, uint32_t& storedMapId)
{
    uint8_t length = 0;
    readExactly(file, treStart, &length, 1);
    headerLength = length;
    storedMapId = 0;
    if (length >= treHeaderLengthWithId) {
        uint8_t id[4];
        readExactly(file, treStart + treMapIdOffset, id, 4);
        storedMapId = readU32(id);
    }
}

bool isKnownBareType(std::string_view type)
{
    for (const char* known : {"LBL", "RGN", "TRE", "NET", "NOD", "MDR", "SRT"})
        if (type == known)
            return true;
    return false;
}

SubfileKind kindOfType(std::string_view type)
{
    for (SubfileKind kind : layoutOrder)
        if (type == subfileType(kind))
            return kind;
    return SubfileKind::Rgn;
}

// A directory entry (with its continuation entries) of a subfile the reader takes.
struct DirectoryRun {
    std::string name;  // 8 characters, as the directory holds it
    std::string type;
    uint32_t size = 0;
    uint32_t first = 0;    // the first block
    uint32_t runLength = 0;  // blocks that follow on from it, first included
    bool listEnded = false;  // the list stops after the run (0xFFFF, or 0 after it)
};

// Follows the block list of the entry at `b` (already read into `entry`) into
// the continuation entries of the same type and name that a full entry leads
// to. Gives the position of the next entry to read.
int64_t followBlockRun(BinaryFile& file, int64_t b, uint8_t (&entry)[entrySize], DirectoryRun& run)
{
    run.first = readU16(entry + 32);
    // Counted past 16 bits: a run that reaches block 0xFFFF ends there rather
    // than wrapping round to block 0.
    uint32_t last = run.first;
    int index = 1;
    for (;;) {
        while (index < blocksPerEntry && readU16(entry + 32 + 2 * index) == last + 1) {
            ++last;
            ++index;
        }
        if (index < blocksPerEntry) {
            const uint16_t after = readU16(entry + 32 + 2 * index);
            // Unused numbers read 0xFFFF, or 0 where an entry was written only
            // up to its last block.
            run.listEnded = after == 0xFFFF || after == 0;
            break;
        }
        uint8_t next[entrySize];
        if (file.seek(b + entrySize, SEEK_SET) != 0 || file.read(next, entrySize) != entrySize ||
            std::memcmp(next + 1, entry + 1, 11) != 0) {
            run.listEnded = true;
            break;
        }
        b += entrySize;
        std::memcpy(entry, next, entrySize);
        index = 0;
    }
    run.runLength = last - run.first + 1;
    return b + entrySize;
}

bool isTakenType(std::string_view type)
{
    for (const char* taken : {"RGN", "TRE", "LBL", "NET", "NOD", "MPS"})
        if (type == taken)
            return true;
    return false;
}

std::string shownName(const std::string& name)
{
    return rightTrimBlanks(std::string(name.c_str()));
}

// A combined image names each of its maps in its product list: the map
// records give each map's own description, where the container's header
// holds only its writer's. Gives (map number, map ID, description) for each
// map record; nothing for a product list that cannot be read.
struct ProductListMap {
    int32_t mapNumber;
    uint32_t mapId;
    std::string description;
};
std::vector<ProductListMap> productListMaps(BinaryFile& file, const DirectoryRun& mps, int32_t blockSize)
{
    // Far more than any product list holds; a larger one is passed over.
    constexpr uint32_t largestRead = 1 << 20;
    const int64_t start = int64_t{mps.first} * blockSize;
    if (mps.size == 0 || mps.size > largestRead || mps.runLength < (int64_t{mps.size} + blockSize - 1) / blockSize ||
        start + mps.size > file.length)
        return {};
    std::vector<uint8_t> bytes(mps.size);
    if (file.seek(start, SEEK_SET) != 0 || file.read(bytes.data(), bytes.size()) != bytes.size())
        return {};
    std::vector<ProductListMap> maps;
    for (size_t at = 0; at + 3 <= bytes.size();) {
        const size_t end = at + 3 + readU16(&bytes[at + 1]);
        if (end > bytes.size())
            break;
        if (bytes[at] == 'L' && end - at >= 11) {
            // Set name, description, a zero byte, the map ID.
            const auto* text = reinterpret_cast<const char*>(&bytes[at + 11]);
            const size_t room = end - at - 11;
            auto textLength = [](const char* from, size_t most) {
                return static_cast<size_t>(std::find(from, from + most, '\0') - from);
            };
            const size_t setName = textLength(text, room);
            const size_t description = setName < room ? textLength(text + setName + 1, room - setName - 1) : room;
            const size_t idAt = at + 11 + setName + 1 + description + 2;
            if (idAt + 4 <= end)
                maps.push_back({static_cast<int32_t>(readU32(&bytes[at + 7])), readU32(&bytes[idAt]),
                                std::string(text + setName + 1, description)});
        }
        at = end;
    }
    return maps;
}

// Why a container's block lists cannot be copied as they stand; empty when
// they can. `dataStart` is where the header and the directory end; `named`:
// subfiles are named with their map (a container of several maps).
std::string blockListProblem(const std::vector<const DirectoryRun*>& runs, int32_t blockSize, int64_t dataStart,
                             bool named)
{
    const auto b = static_cast<int64_t>(blockSize);
    auto label = [&](const DirectoryRun& r) {
        return (named ? shownName(r.name) + "." : std::string()) + r.type;
    };
    for (const DirectoryRun* r : runs) {
        const int64_t needed = (int64_t{r->size} + b - 1) / b;
        if (r->size == 0)
            continue;
        if (int64_t{r->first} * b < dataStart)
            return "its " + label(*r) + " starts in the header or directory";
        if (r->runLength < needed)
            return r->listEnded ? "the blocks of its " + label(*r) + " do not cover its size"
                                : "the blocks of its " + label(*r) + " are not in order";
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        for (size_t j = i + 1; j < runs.size(); ++j) {
            const DirectoryRun& x = *runs[i];
            const DirectoryRun& y = *runs[j];
            if (x.size == 0 || y.size == 0)
                continue;
            const int64_t xEnd = x.first + (int64_t{x.size} + b - 1) / b;
            const int64_t yEnd = y.first + (int64_t{y.size} + b - 1) / b;
            if (x.first < yEnd && y.first < xEnd)
                return "its " + label(x) + " and " + label(y) + " share blocks";
        }
    }
    return {};
}
}  // namespace

int32_t mapNumber(std::string_view name)
{
    auto digitValue = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    size_t i = 0;
    if (!name.empty() && name[0] == 'I') {
        uint32_t value = 0;
        for (i = 1; i < name.size() && digitValue(name[i]) >= 0; ++i)
            value = value * 16 + static_cast<uint32_t>(digitValue(name[i]));
        return static_cast<int32_t>(value);
    }
    while (i < name.size() && (name[i] == ' ' || (name[i] >= '\t' && name[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < name.size() && (name[i] == '+' || name[i] == '-'))
        negative = name[i++] == '-';
    int64_t value = 0;
    for (; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i)
        value = std::min<int64_t>(value * 10 + (name[i] - '0'), int64_t{1} << 32);
    // A name holds at most 8 characters, so the value always fits.
    return static_cast<int32_t>(negative ? -value : value);
}

void applyMapIdRule(LoadedMap& map, uint8_t headerLength, uint32_t storedMapId, uint32_t defaultMapId)
{
    if (headerLength < treHeaderLengthWithId) {
        map.mapId = static_cast<uint32_t>(map.mapNumber);
        map.patchMapId = false;
    } else if (headerLength == treHeaderLengthWithId) {
        map.mapId = defaultMapId;
        map.patchMapId = true;
    } else {
        map.mapId = storedMapId;
        map.patchMapId = false;
    }
}

std::string typSubfileName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    std::string stem = slash == std::string::npos ? path : path.substr(slash + 1);
    if (const size_t dot = stem.find_last_of('.'); dot != std::string::npos && dot > 0)
        stem.resize(dot);
    for (char& c : stem)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem.size() > 8)
        stem.resize(8);
    return std::string(8 - stem.size(), '0') + stem;
}

namespace {

MapFileReading refused(MapFileFault fault, std::string line)
{
    MapFileReading reading;
    reading.fault = fault;
    reading.problem = std::move(line);
    return reading;
}

// The maps of a container, from the runs of its directory in directory order.
// A tile holds one map, whatever names its subfiles carry; a container with
// TRE subfiles of several names (a combined image) holds one map per name,
// each made of the subfiles of its own name.
MapFileReading containerMaps(BinaryFile& file, const MapInput& input, const LoadedMap& blank,
                             const std::vector<DirectoryRun>& runs, int64_t dataStart, uint32_t defaultMapId)
{
    std::vector<std::string> treNames;
    for (const DirectoryRun& run : runs)
        if (run.type == "TRE" && std::find(treNames.begin(), treNames.end(), run.name) == treNames.end())
            treNames.push_back(run.name);
    const bool several = treNames.size() > 1;

    MapFileReading reading;
    std::vector<std::vector<const DirectoryRun*>> taken(several ? treNames.size() : 1);
    for (const DirectoryRun& run : runs) {
        if (run.type == "MPS")
            continue;
        size_t index = 0;
        if (several) {
            index = static_cast<size_t>(std::find(treNames.begin(), treNames.end(), run.name) - treNames.begin());
            if (index == treNames.size())
                return refused(MapFileFault::BrokenBlockList, "Not a valid file: " + input.shownAs + ": its " +
                                                                  shownName(run.name) + "." + run.type +
                                                                  " belongs to no map");
        }
        auto& group = taken[index];
        // In one map a later entry of a kind replaces an earlier one; among
        // several maps a kind twice under one name is no map to guess at.
        auto same = std::find_if(group.begin(), group.end(), [&](const DirectoryRun* r) { return r->type == run.type; });
        if (same != group.end() && several)
            return refused(MapFileFault::BrokenBlockList, "Not a valid file: " + input.shownAs + ": " +
                                                              shownName(run.name) + " has two " + run.type);
        if (same != group.end())
            *same = &run;
        else
            group.push_back(&run);
    }

    std::vector<const DirectoryRun*> all;
    for (size_t m = 0; m < taken.size(); ++m) {
        auto map = std::make_unique<LoadedMap>(blank);
        for (const DirectoryRun* run : taken[m]) {
            const SubfileKind kind = kindOfType(run->type);
            map->slot(kind).firstBlock = static_cast<int32_t>(run->first);
            map->slot(kind).size = run->size;
            if (kind == SubfileKind::Tre) {
                map->name = run->name;
                map->mapNumber = mapNumber(map->name);
            }
            all.push_back(run);
        }
        for (const char* type : {"TRE", "LBL", "RGN"}) {
            if (map->slot(kindOfType(type)).firstBlock >= 0)
                continue;
            if (!several)
                return refused(MapFileFault::MissingSubfile, std::string("Not a valid map file - ") + type +
                                                                 " is missing");
            return refused(MapFileFault::MissingSubfile, std::string("Not a valid map file - ") + type + " of " +
                                                             shownName(treNames[m]) + " is missing: " +
                                                             input.shownAs);
        }
        reading.maps.push_back(std::move(map));
    }
    for (const auto& map : reading.maps) {
        for (SubfileKind kind : layoutOrder) {
            const SubfileSlot& slot = map->slot(kind);
            if (slot.size != 0 && slot.firstBlock >= 0 &&
                int64_t{slot.firstBlock} * map->blockSize + slot.size > file.length)
                return refused(MapFileFault::NotAMapFile, "Not a valid file: " + input.shownAs);
        }
    }
    if (const std::string why = blockListProblem(all, blank.blockSize, dataStart, several); !why.empty())
        return refused(MapFileFault::BrokenBlockList, "Not a valid file: " + input.shownAs + ": " + why);

    for (auto& map : reading.maps) {
        uint8_t headerLength = 0;
        uint32_t storedMapId = 0;
        readTreIdentity(file, int64_t{map->tre.firstBlock} * map->blockSize, headerLength, storedMapId);
        // A combined image keeps each map's ID where its writer put it; one
        // default ID for all its maps would make them duplicates.
        if (several && headerLength == treHeaderLengthWithId && storedMapId != 0)
            headerLength = treHeaderLengthWithId + 1;
        applyMapIdRule(*map, headerLength, storedMapId, defaultMapId);
    }
    for (const DirectoryRun& run : runs) {
        if (run.type != "MPS")
            continue;
        for (const ProductListMap& listed : productListMaps(file, run, blank.blockSize))
            for (auto& map : reading.maps)
                if (map->mapNumber == listed.mapNumber && map->mapId == listed.mapId)
                    map->description = rightTrimBlanks(listed.description);
    }
    return reading;
}

MapFileReading readContainer(BinaryFile& file, const MapInput& input, uint32_t defaultMapId)
{
    uint8_t xorByte = 0;
    readPadded(file, 0, &xorByte, 1);
    file.xorByte = xorByte;

    uint8_t header[0x80];
    readPadded(file, 0, header, sizeof header);
    const std::string notValid = "Not a valid file: " + input.shownAs;
    if (std::memcmp(header + 0x10, "DSKIMG", 6) != 0)
        return refused(MapFileFault::NotAMapFile, notValid);
    const int e1 = header[0x61];
    const int e2 = header[0x62];
    // A block size beyond 2^24 is no real container; it would also overflow the sums.
    if (e1 + e2 > 24)
        return refused(MapFileFault::NotAMapFile, notValid);

    LoadedMap blank;
    blank.lblPath = blank.rgnPath = blank.trePath = blank.netPath = blank.nodPath = blank.mdrPath = blank.srtPath =
        input.path;
    blank.shownAs = input.shownAs;
    blank.xorByte = xorByte;
    blank.blockSize = (1 << e1) << e2;
    blank.description = rightTrimBlanks(textField(header + 0x49, 20) + textField(header + 0x65, 20));
    blank.mapSetName = "My maps";
    blank.productCode = 18;

    // The header entry comes first and lists the header area, which the
    // directory fills; a container without it has only its first entry read.
    std::vector<DirectoryRun> runs;
    int64_t headerAreaSize = 0;
    int64_t next = directoryStart;
    try {
        do {
            uint8_t entry[entrySize];
            readExactly(file, next, entry, entrySize);
            DirectoryRun run;
            run.name.assign(reinterpret_cast<const char*>(entry + 1), 8);
            run.type.assign(reinterpret_cast<const char*>(entry + 9), 3);
            run.size = readU32(entry + 12);
            const bool headerEntry = run.type == "   ";
            if (!headerEntry && !isTakenType(run.type)) {
                // MDR, SRT, TYP and others are passed over, one entry at a time.
                next += entrySize;
                continue;
            }
            next = followBlockRun(file, next, entry, run);
            if (headerEntry)
                headerAreaSize = (int64_t{run.first} + run.runLength) * blank.blockSize;
            else
                runs.push_back(run);
        } while (next < headerAreaSize);
    } catch (const DamagedMapFile&) {
        return refused(MapFileFault::NotAMapFile, notValid);
    }
    blank.headerAreaSize = static_cast<int32_t>(std::min<int64_t>(headerAreaSize, INT32_MAX));

    try {
        return containerMaps(file, input, blank, runs, std::max(headerAreaSize, next), defaultMapId);
    } catch (const DamagedMapFile&) {
        return refused(MapFileFault::NotAMapFile, notValid);
    }
}

MapFileReading readBareSubfile(BinaryFile& file, const MapInput& input, const std::string& type,
                               uint32_t defaultMapId, bool acceptTyp)
{
    const std::string notValid = "Not a valid file: " + input.shownAs;
    auto map = std::make_unique<LoadedMap>();
    map->shownAs = input.shownAs;
    map->xorByte = 0;
    map->blockSize = 512;
    MapFileReading reading;
    if (type == "TYP" && acceptTyp) {
        // The family and product the receiver matches against the product list.
        uint8_t ids[4];
        if (file.length < typProductOffset + 2 || file.seek(typFamilyOffset, SEEK_SET) != 0 ||
            file.read(ids, sizeof ids) != sizeof ids)
            return refused(MapFileFault::NotAMapFile, notValid);
        map->name = typSubfileName(input.shownAs);
        map->typPath = input.path;
        map->typ.firstBlock = 0;
        map->typ.size = static_cast<uint32_t>(file.length);
        map->productCode = static_cast<int32_t>(uint32_t{readU16(ids + 2)} | (uint32_t{readU16(ids)} << 16));
        map->description = "TYP file";
        reading.maps.push_back(std::move(map));
        return reading;
    }
    // Say which file it is: a TYP file, say, that was ticked by mistake.
    if (!isKnownBareType(type))
        return refused(MapFileFault::NotAMapFile, notValid);
    const SubfileKind kind = kindOfType(type);
    // The subfile's own name is the start of its file name.
    const size_t slash = input.shownAs.find_last_of('/');
    const std::string fileName = slash == std::string::npos ? input.shownAs : input.shownAs.substr(slash + 1);
    map->name = fileName.substr(0, 8);
    map->name.resize(8, '\0');
    map->path(kind) = input.path;
    map->slot(kind).firstBlock = 0;
    map->slot(kind).size = static_cast<uint32_t>(file.length);
    if (kind == SubfileKind::Tre) {
        map->mapNumber = mapNumber(map->name);
        uint8_t headerLength = 0;
        uint32_t storedMapId = 0;
        try {
            readTreIdentity(file, 0, headerLength, storedMapId);
        } catch (const DamagedMapFile&) {
            return refused(MapFileFault::NotAMapFile, notValid);
        }
        applyMapIdRule(*map, headerLength, storedMapId, defaultMapId);
        if (headerLength < treHeaderLengthWithId) {
            reading.notes.push_back("Map : " + input.shownAs + " does not have a valid ID");
            reading.notes.push_back("Map will not be visible in maplist in GPS");
        }
    }
    map->description = "Internal loaded file";
    map->mapSetName = "My maps";
    map->productCode = 18;
    reading.maps.push_back(std::move(map));
    return reading;
}

}  // namespace

MapFileReading readMapFile(const MapInput& input, uint32_t defaultMapId, bool acceptTyp)
{
    BinaryFile file;
    file.open(input.path, "rb");
    if (file.failed)
        return refused(MapFileFault::CannotOpen, "Could not open file: " + input.shownAs + reasonAfterPath(file.error()));

    uint8_t signature[12];
    readPadded(file, 2, signature, sizeof signature);
    if (std::memcmp(signature, "GARMIN", 6) == 0)
        // A bare subfile, as a download leaves them on disk.
        return readBareSubfile(file, input, std::string(reinterpret_cast<const char*>(signature + 7), 3),
                               defaultMapId, acceptTyp);
    return readContainer(file, input, defaultMapId);
}
