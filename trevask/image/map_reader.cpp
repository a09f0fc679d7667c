#include "trevask/image/map_reader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "trevask/core/errors.h"
#include "trevask/files/file_calls.h"
#include "trevask/core/little_endian.h"

namespace {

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

// Stays within the file: a subfile that runs past the end of its container is
// damaged, and copying it would put a map into the image that the receiver
// cannot show.
bool slotFitsFile(const SubfileSlot& slot, int32_t blockSize, int32_t fileLength)
{
    if (slot.size == 0 || slot.firstBlock < 0)
        return true;
    const int64_t end = int64_t{slot.firstBlock} * blockSize + slot.size;
    return end <= fileLength;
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

int32_t scanDirectoryEntry(BinaryFile& file, LoadedMap& map, uint32_t defaultMapId)
{
    int64_t b = file.tell();
    uint8_t entry[entrySize];
    readExactly(file, b, entry, entrySize);

    const std::string name(reinterpret_cast<const char*>(entry + 1), 8);
    const std::string type(reinterpret_cast<const char*>(entry + 9), 3);
    const uint32_t size = readU32(entry + 12);

    const bool headerEntry = type == "   ";
    if (!headerEntry && type != "RGN" && type != "TRE" && type != "LBL" && type != "NET" && type != "MPS" &&
        type != "NOD")
        return static_cast<int32_t>(b + entrySize);

    // Follow the run of consecutive block numbers, into continuation entries
    // of the same type when an entry is full.
    // Counted past 16 bits: a run that reaches block 0xFFFF ends there rather
    // than wrapping round to block 0.
    const uint16_t first = readU16(entry + 32);
    uint32_t last = first;
    int index = 1;
    for (;;) {
        while (index < blocksPerEntry && readU16(entry + 32 + 2 * index) == last + 1) {
            ++last;
            ++index;
        }
        if (index < blocksPerEntry)
            break;
        uint8_t next[entrySize];
        if (file.seek(b + entrySize, SEEK_SET) != 0 || file.read(next, entrySize) != entrySize)
            break;
        if (std::memcmp(next + 9, entry + 9, 3) != 0)
            break;
        b += entrySize;
        std::memcpy(entry, next, entrySize);
        index = 0;
    }
    const int64_t nextEntry = b + entrySize;

    if (headerEntry) {
        const int64_t area = (int64_t{last} + 1) * map.blockSize;
        map.headerAreaSize = static_cast<int32_t>(std::min<int64_t>(area, INT32_MAX));
    } else if (type == "TRE") {
        map.name = name;
        map.mapNumber = mapNumber(map.name);
        uint8_t headerLength = 0;
        uint32_t storedMapId = 0;
        readTreIdentity(file, int64_t{first} * map.blockSize, headerLength, storedMapId);
        applyMapIdRule(map, headerLength, storedMapId, defaultMapId);
        map.tre.firstBlock = first;
        map.tre.size = size;
    } else if (type != "MPS") {
        SubfileSlot& slot = map.slot(kindOfType(type));
        slot.firstBlock = first;
        slot.size = size;
    }
    file.seek(nextEntry, SEEK_SET);
    return static_cast<int32_t>(nextEntry);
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

std::unique_ptr<LoadedMap> readMapFile(const std::string& path, uint32_t defaultMapId, Console& console,
                                       int32_t& blockSize, bool acceptTyp)
{
    BinaryFile file;
    file.open(path, "rb");
    if (file.failed) {
        console.line("Could not open file: " + path + reasonAfterPath(file.error()));
        return nullptr;
    }

    uint8_t signature[12];
    readPadded(file, 2, signature, sizeof signature);
    auto map = std::make_unique<LoadedMap>();

    if (std::memcmp(signature, "GARMIN", 6) == 0) {
        // A bare subfile, as a download leaves them on disk.
        const std::string type(reinterpret_cast<const char*>(signature + 7), 3);
        if (type == "TYP" && acceptTyp) {
            // The family and product the receiver matches against the product list.
            uint8_t ids[4];
            if (file.length < typProductOffset + 2 || file.seek(typFamilyOffset, SEEK_SET) != 0 ||
                file.read(ids, sizeof ids) != sizeof ids) {
                console.line("Not a valid file: " + path);
                return nullptr;
            }
            map->xorByte = 0;
            map->blockSize = 512;
            map->name = typSubfileName(path);
            map->typPath = path;
            map->typ.firstBlock = 0;
            map->typ.size = static_cast<uint32_t>(file.length);
            map->productCode = static_cast<int32_t>(uint32_t{readU16(ids + 2)} | (uint32_t{readU16(ids)} << 16));
            map->description = "TYP file";
            return map;
        }
        // Say which file it is: a TYP file, say, that was ticked by mistake.
        if (!isKnownBareType(type)) {
            console.line("Not a valid file: " + path);
            return nullptr;
        }
        const SubfileKind kind = kindOfType(type);
        map->xorByte = 0;
        map->blockSize = 512;
        // The subfile's own name is the start of its file name.
        const size_t slash = path.find_last_of('/');
        const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
        map->name = fileName.substr(0, 8);
        map->name.resize(8, '\0');
        map->path(kind) = path;
        map->slot(kind).firstBlock = 0;
        map->slot(kind).size = static_cast<uint32_t>(file.length);
        if (kind == SubfileKind::Tre) {
            map->mapNumber = mapNumber(map->name);
            uint8_t headerLength = 0;
            uint32_t storedMapId = 0;
            try {
                readTreIdentity(file, 0, headerLength, storedMapId);
            } catch (const DamagedMapFile&) {
                console.line("Not a valid file: " + path);
                return nullptr;
            }
            applyMapIdRule(*map, headerLength, storedMapId, defaultMapId);
            if (headerLength < treHeaderLengthWithId) {
                console.line("Map : " + path + " does not have a valid ID");
                console.line("Map will not be visible in maplist in GPS");
            }
        }
        map->description = "Internal loaded file";
        map->mapSetName = "My maps";
        map->productCode = 18;
    } else {
        uint8_t xorByte = 0;
        readPadded(file, 0, &xorByte, 1);
        file.xorByte = xorByte;

        uint8_t header[0x80];
        readPadded(file, 0, header, sizeof header);
        if (std::memcmp(header + 0x10, "DSKIMG", 6) != 0) {
            console.line("Not a valid file: " + path);
            return nullptr;
        }
        const int e1 = header[0x61];
        const int e2 = header[0x62];
        const std::string description = textField(header + 0x49, 20) + textField(header + 0x65, 20);

        map->lblPath = map->rgnPath = map->trePath = map->netPath = map->nodPath = map->mdrPath = map->srtPath = path;
        map->xorByte = xorByte;
        // A block size beyond 2^24 is no real container; it would also overflow the sums.
        if (e1 + e2 > 24) {
            console.line("Not a valid file: " + path);
            return nullptr;
        }
        map->blockSize = (1 << e1) << e2;
        map->description = rightTrimBlanks(description);
        map->mapSetName = "My maps";
        map->productCode = 18;

        try {
            file.seek(directoryStart, SEEK_SET);
            int32_t next = scanDirectoryEntry(file, *map, defaultMapId);
            while (next < map->headerAreaSize) {
                file.seek(next, SEEK_SET);
                next = scanDirectoryEntry(file, *map, defaultMapId);
            }
        } catch (const DamagedMapFile&) {
            console.line("Not a valid file: " + path);
            return nullptr;
        }

        if (map->tre.firstBlock < 0) {
            console.line("Not a valid map file - TRE is missing");
            return nullptr;
        }
        if (map->lbl.firstBlock < 0) {
            console.line("Not a valid map file - LBL is missing");
            return nullptr;
        }
        if (map->rgn.firstBlock < 0) {
            console.line("Not a valid map file - RGN is missing");
            return nullptr;
        }
        for (SubfileKind kind : layoutOrder) {
            if (!slotFitsFile(map->slot(kind), map->blockSize, file.length)) {
                console.line("Not a valid file: " + path);
                return nullptr;
            }
        }
    }

    uint32_t largest = 0;
    for (SubfileKind kind : layoutOrder)
        largest = std::max(largest, map->slot(kind).size);
    if (largest > 0x200000)
        blockSize = 2048;
    else if (largest > 0xB0000)
        blockSize = 1024;
    return map;
}
