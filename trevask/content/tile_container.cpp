/*
 * Finds the maps in one file and where their TRE and RGN bytes lie, reading only headers and the
 * directory. openTileSource reads the first 512 bytes. A bare subfile is paired with its partner
 * by base name. A container is unscrambled with its first byte; then its block size and directory
 * entries are read, entries are grouped into subfiles by name, type and part, and each TRE is
 * paired with the RGN of the same name. The resulting locations are lists of byte runs that
 * readSubfile later reads through InputFile, unscrambling as it goes and never going past the
 * file's length or the caller's limit.
 */
#include "trevask/content/tile_container.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "trevask/core/little_endian.h"

namespace fs = std::filesystem;

namespace {

// Where mkgmap and the receivers' own images put the first directory entry.
constexpr uint64_t directoryStart = 1024;
// An entry lists up to 240 two-byte block numbers from byte 0x20; 0x20 + 2 × 240 = 512, so the
// list fills the rest of the entry, and 0xFFFF ends it early.
constexpr size_t entrySize = 512;
constexpr size_t blocksPerEntry = 240;
constexpr uint16_t noBlock = 0xFFFF;
// A directory larger than this is no real container (131072 entries).
constexpr uint64_t maxDirectoryBytes = uint64_t{64} << 20;

// Wraps one binary stream, with the file's length taken once when it opens. Every read is clamped
// to that length, so an offset past the end from a damaged directory gives no bytes instead of a
// failed read.
class InputFile {
public:
    explicit InputFile(const std::string& path) : in_(path, std::ios::binary)
    {
        if (!in_)
            return;
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        // A size that cannot be found counts as 0, so every later read gives no bytes.
        length_ = ec ? 0 : size;
        open_ = true;
    }
    bool isOpen() const { return open_; }
    uint64_t length() const { return length_; }

    // Appends up to `count` bytes at `offset` to `bytes`, unscrambled with
    // `xorByte`; fewer at the end of the file. Gives how many it appended.
    uint64_t append(std::vector<uint8_t>& bytes, uint64_t offset, uint64_t count, uint8_t xorByte = 0)
    {
        if (offset >= length_)
            return 0;
        count = std::min(count, length_ - offset);
        const size_t start = bytes.size();
        bytes.resize(start + static_cast<size_t>(count));
        // A read that hit the end earlier leaves the stream failed; clear() lets this seek and
        // read go ahead.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(reinterpret_cast<char*>(bytes.data() + start), static_cast<std::streamsize>(count));
        // gcount gives what was really read; trimming to it keeps only real bytes when the file is
        // shorter than its size said.
        const size_t got = static_cast<size_t>(std::max<std::streamsize>(in_.gcount(), 0));
        bytes.resize(start + got);
        if (xorByte != 0)
            for (size_t i = start; i < bytes.size(); ++i)
                bytes[i] ^= xorByte;
        return got;
    }

    std::vector<uint8_t> read(uint64_t offset, uint64_t count, uint8_t xorByte = 0)
    {
        std::vector<uint8_t> bytes;
        append(bytes, offset, count, xorByte);
        return bytes;
    }

private:
    std::ifstream in_;
    uint64_t length_ = 0;
    bool open_ = false;
};

// Takes exactly count bytes, zeros included, so the three-blank type test sees all three
// characters.
std::string textOf(const uint8_t* bytes, size_t count)
{
    return std::string(reinterpret_cast<const char*>(bytes), count);
}

// The map name of a directory entry: its 8 characters without trailing blanks or zeros.
std::string trimmedName(std::string name)
{
    // For example, "ABC" followed by blanks and zero bytes becomes "ABC".
    while (!name.empty() && (name.back() == ' ' || name.back() == '\0'))
        name.pop_back();
    return name;
}

bool isSubfileType(const std::string& type)
{
    // Only upper-case letters and digits count, so the header entry's three blanks and damaged
    // types are passed over.
    return std::all_of(type.begin(), type.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

SubfileLocation wholeFile(const std::string& path, uint64_t length)
{
    SubfileLocation where;
    where.path = path;
    where.size = static_cast<uint32_t>(std::min<uint64_t>(length, UINT32_MAX));
    where.runs.push_back({0, where.size});
    return where;
}

// The partner of a bare subfile: the same base name with the other type, in
// the case the file's own extension uses, then upper and lower case.
std::string partnerPath(const fs::path& path, const std::string& type)
{
    const std::string ext = path.extension().string();
    // The last character of the extension decides the order: "lower.tre" tries "rgn" first, then
    // "RGN", then "rgn" again.
    const bool lower = !ext.empty() && std::islower(static_cast<unsigned char>(ext.back()));
    std::string lowerType = type;
    for (char& c : lowerType)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& candidate : {lower ? lowerType : type, type, lowerType}) {
        fs::path other = path;
        other.replace_extension("." + candidate);
        std::error_code ec;
        if (fs::is_regular_file(other, ec))
            return other.string();
    }
    return {};
}

TileSource openBareSubfile(const std::string& path, const std::string& type, uint64_t length)
{
    TileSource source;
    if (type != "TRE" && type != "RGN") {
        source.error = "Not a TRE or RGN subfile: " + path;
        return source;
    }
    const fs::path p(path);
    MapSubfiles map;
    // The map name is the file's stem cut to 8 characters.
    map.name = p.stem().string().substr(0, 8);
    const std::string other = partnerPath(p, type == "TRE" ? "RGN" : "TRE");
    auto locate = [](const std::string& file) {
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        return wholeFile(file, ec ? 0 : size);
    };
    // A TRE alone still yields a map, with the missing RGN noted for the decoder; an RGN alone
    // yields no map.
    if (type == "TRE") {
        map.tre = wholeFile(path, length);
        if (other.empty())
            map.rgnProblem = "No RGN subfile beside " + path;
        else
            map.rgn = locate(other);
    } else {
        if (other.empty()) {
            source.error = "No TRE subfile beside " + path;
            return source;
        }
        map.tre = locate(other);
        map.rgn = wholeFile(path, length);
    }
    source.maps.push_back(std::move(map));
    return source;
}

struct DirectorySubfile {
    std::string name;
    std::string type;
    uint32_t size = 0;
    std::vector<uint16_t> blocks;
};

// Joins the subfile's blocks into runs of consecutive blocks, as many as its size needs.
SubfileLocation locationOf(const DirectorySubfile& s, const std::string& path, uint8_t xorByte, uint64_t blockSize)
{
    SubfileLocation where;
    where.path = path;
    where.xorByte = xorByte;
    where.size = s.size;
    // Rounds the size up to whole blocks: 1000 bytes in 512-byte blocks needs 2.
    const uint64_t needed = (uint64_t{s.size} + blockSize - 1) / blockSize;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(needed, s.blocks.size()));
    for (size_t i = 0; i < count; ++i) {
        const uint64_t offset = uint64_t{s.blocks[i]} * blockSize;
        // A block that starts right where the last run ends extends that run. With 512-byte
        // blocks, blocks 5, 6, 7 and 10 give runs (2560, 1536) and (5120, 512).
        if (!where.runs.empty() && where.runs.back().offset + where.runs.back().length == offset)
            where.runs.back().length += blockSize;
        else
            where.runs.push_back({offset, blockSize});
    }
    return where;
}

TileSource openContainer(InputFile& file, const std::string& path, const std::vector<uint8_t>& header)
{
    TileSource source;
    // The first header byte is taken as the scramble byte, which relies on the plain byte there
    // being zero. An unscrambled file has 0 there, so XOR with it leaves the file as it is.
    const uint8_t xorByte = header.empty() ? 0 : header[0];
    std::vector<uint8_t> h = header;
    for (uint8_t& b : h)
        b ^= xorByte;
    // At least 0x63 bytes are needed to reach the block size bytes at 0x61 and 0x62.
    if (h.size() < 0x63 || std::memcmp(h.data() + 0x10, "DSKIMG", 6) != 0) {
        source.error = "Not an IMG file: " + path;
        return source;
    }
    // The block size is 2 to the power of the sum of two header bytes: 9 and 2 give 2^11 = 2048. A
    // sum outside 9 to 24 is refused before any shift is done.
    const int exponent = h[0x61] + h[0x62];
    if (exponent < 9 || exponent > 24) {
        source.error = "Damaged IMG header (block size 2^" + std::to_string(exponent) + "): " + path;
        return source;
    }
    const uint64_t blockSize = uint64_t{1} << exponent;

    // The first entry names the header area (directory included) when it is a header entry.
    const std::vector<uint8_t> first = file.read(directoryStart, entrySize, xorByte);
    if (first.size() < entrySize) {
        source.error = "Damaged IMG directory: " + path;
        return source;
    }
    // Without a header entry, the directory may run to the end of the file, capped at 64 MiB.
    uint64_t end = std::min(file.length(), directoryStart + maxDirectoryBytes);
    // A first entry typed as three blanks lists the blocks of the header area, and the highest of
    // them bounds the directory. Blocks 0 to 3 of 512 bytes end it at 2048, leaving 1024 bytes, or
    // two entries.
    if (textOf(first.data() + 9, 3) == "   ") {
        uint64_t lastBlock = 0;
        for (size_t i = 0; i < blocksPerEntry; ++i) {
            const uint16_t block = readU16(first.data() + 0x20 + 2 * i);
            if (block == noBlock)
                break;
            lastBlock = std::max<uint64_t>(lastBlock, block);
        }
        end = std::min(end, (lastBlock + 1) * blockSize);
    }
    const std::vector<uint8_t> directory =
        file.read(directoryStart, end > directoryStart ? end - directoryStart : 0, xorByte);

    std::vector<DirectorySubfile> subfiles;
    std::map<std::string, size_t> byKey;
    // Lowest byte offset of any block a subfile uses, leaving out block 0. Entries at or past it
    // lie in file data, not in the directory, so the scan stops there.
    uint64_t dataStart = UINT64_MAX;
    for (size_t at = 0; at + entrySize <= directory.size(); at += entrySize) {
        if (directoryStart + at >= dataStart)
            break;
        const uint8_t* e = directory.data() + at;
        const std::string name = textOf(e + 1, 8);
        const std::string type = textOf(e + 9, 3);
        // Entries whose first byte is zero, or whose type is not letters and digits, are passed
        // over; the header entry is skipped here.
        if (e[0] == 0 || !isSubfileType(type))
            continue;
        const uint16_t part = readU16(e + 0x10);
        const std::string key = name + "." + type;
        auto found = byKey.find(key);
        // Part 0 starts a new subfile even when the same name and type was seen before, and later
        // parts add their blocks to the latest one. A nonzero part with no earlier entry starts a
        // subfile on its own.
        if (found == byKey.end() || part == 0) {
            byKey[key] = subfiles.size();
            subfiles.push_back({trimmedName(name), type, readU32(e + 12), {}});
            found = byKey.find(key);
        }
        DirectorySubfile& s = subfiles[found->second];
        // Keeps one block more than size / blockSize: a 1024-byte subfile in 512-byte blocks keeps
        // up to 3, and locationOf uses only the 2 it needs. The cap stops an entry's extra blocks
        // from joining the list.
        const size_t wanted = static_cast<size_t>(uint64_t{s.size} / blockSize + 1);
        for (size_t i = 0; i < blocksPerEntry && s.blocks.size() < wanted; ++i) {
            const uint16_t block = readU16(e + 0x20 + 2 * i);
            if (block == noBlock)
                break;
            s.blocks.push_back(block);
            // Block 0 would end the scan at once, so it never sets dataStart.
            if (block != 0)
                dataStart = std::min(dataStart, uint64_t{block} * blockSize);
        }
    }

    // Maps follow the order of the TRE subfiles in the directory; each takes the first RGN with
    // the same trimmed name.
    for (const DirectorySubfile& s : subfiles) {
        if (s.type != "TRE")
            continue;
        MapSubfiles map;
        map.name = s.name;
        map.tre = locationOf(s, path, xorByte, blockSize);
        const auto rgn = std::find_if(subfiles.begin(), subfiles.end(),
                                      [&](const DirectorySubfile& r) { return r.type == "RGN" && r.name == s.name; });
        if (rgn == subfiles.end())
            map.rgnProblem = "No RGN subfile for map " + s.name;
        else
            map.rgn = locationOf(*rgn, path, xorByte, blockSize);
        source.maps.push_back(std::move(map));
    }
    if (source.maps.empty())
        source.error = "No map in " + path;
    return source;
}

}  // namespace

TileSource openTileSource(const std::string& path)
{
    InputFile file(path);
    if (!file.isOpen())
        return {{}, "Cannot open " + path};
    // Read without unscrambling: openContainer unscrambles its own copy, and the bare-subfile
    // check looks at the raw bytes.
    const std::vector<uint8_t> header = file.read(0, entrySize);
    // A bare subfile has "GARMIN " at byte 2 and its type at bytes 9 to 11; anything else is tried
    // as a container.
    if (header.size() >= 12 && std::memcmp(header.data() + 2, "GARMIN ", 7) == 0)
        return openBareSubfile(path, textOf(header.data() + 9, 3), file.length());
    return openContainer(file, path, header);
}

std::vector<uint8_t> readSubfile(const SubfileLocation& where, uint64_t maxBytes, std::string& problem)
{
    std::vector<uint8_t> bytes;
    InputFile file(where.path);
    if (!file.isOpen()) {
        problem = "Cannot open " + where.path;
        return bytes;
    }
    // A real subfile's blocks are its own, so it is never larger than its file;
    // a damaged directory that repeats blocks gets no more memory than that.
    const uint64_t wanted = std::min({uint64_t{where.size}, maxBytes, file.length()});
    // Memory is reserved once, for the capped amount.
    bytes.reserve(static_cast<size_t>(wanted));
    for (const SubfileLocation::Run& run : where.runs) {
        if (bytes.size() >= wanted)
            break;
        // Runs are whole blocks, so the last one is cut to what is still wanted: a 1000-byte
        // subfile has 1024 bytes of runs but keeps 1000.
        const uint64_t count = std::min<uint64_t>(run.length, wanted - bytes.size());
        if (file.append(bytes, run.offset, count, where.xorByte) < count)
            break;  // the file ends early: the decoder names what is missing
    }
    return bytes;
}
