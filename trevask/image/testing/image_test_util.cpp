#include "trevask/image/testing/image_test_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "trevask/core/little_endian.h"

Bytes patternBytes(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
    return bytes;
}

Bytes treSubfile(size_t size, uint8_t headerLength, uint32_t storedMapId)
{
    Bytes bytes = patternBytes(size, 0x3C);
    if (size > 0)
        bytes[0] = headerLength;
    if (size > 0x78)
        writeU32(&bytes[0x74], storedMapId);
    return bytes;
}

Bytes scrambledContainer(const Bytes& container, uint8_t key)
{
    Bytes out = container;
    out[0] = key;
    for (size_t i = 1; i < out.size(); ++i)
        out[i] ^= key;
    return out;
}

Bytes bareSubfile(const std::string& type, size_t size, uint8_t headerLength)
{
    Bytes bytes = patternBytes(size, 0x11);
    bytes[0] = headerLength;
    bytes[1] = 0;
    std::memcpy(&bytes[2], "GARMIN", 6);
    bytes[8] = ' ';
    std::memcpy(&bytes[9], type.data(), 3);
    return bytes;
}

Bytes signedSubfile(const std::string& type, Bytes bytes)
{
    const std::string signature = "GARMIN " + type;
    std::copy(signature.begin(), signature.end(), bytes.begin() + 2);
    return bytes;
}

FixtureContainer routableTile(const std::string& name, uint32_t id, size_t lblSize)
{
    FixtureContainer f;
    f.mapName = name;
    f.description1 = "Tile " + name;
    f.subfiles = {{"TRE", signedSubfile("TRE", treSubfile(3000, 0xBC, id)), ""},
                  {"RGN", signedSubfile("RGN", patternBytes(20000, 1)), ""},
                  {"LBL", signedSubfile("LBL", patternBytes(lblSize, 2)), ""},
                  {"NET", signedSubfile("NET", patternBytes(1500, 3)), ""},
                  {"NOD", signedSubfile("NOD", patternBytes(700, 4)), ""}};
    return f;
}

Bytes buildContainer(const FixtureContainer& f)
{
    const size_t b = static_cast<size_t>(f.blockSize);
    int e2 = 0;
    while ((size_t{512} << e2) < b)
        ++e2;

    // Directory entries: the header's own, then each subfile's (240 blocks an entry).
    struct Planned {
        const FixtureSubfile* sub;
        std::vector<uint16_t> blocks;
    };
    std::vector<Planned> planned;
    size_t entries = f.withHeaderEntry ? 1 : 0;
    auto sizeOf = [&](const FixtureSubfile& sub) -> size_t {
        return f.lastSubfileSize != 0 && &sub == &f.subfiles.back() ? f.lastSubfileSize : sub.data.size();
    };
    for (const auto& sub : f.subfiles) {
        const size_t blocks = (sizeOf(sub) + b - 1) / b + (f.scatterBlocks ? 1 : 0);
        entries += (std::max<size_t>(blocks, 1) + 239) / 240;
        planned.push_back({&sub, {}});
    }
    const size_t headerBlocks = (1024 + entries * 512 + b - 1) / b;
    size_t nextBlock = headerBlocks;
    for (auto& p : planned) {
        const size_t needed = std::max<size_t>((sizeOf(*p.sub) + b - 1) / b, 1);
        for (size_t i = 0; i < needed; ++i) {
            const bool skip = f.scatterBlocks && i == needed / 2 && needed > 1;
            if (skip)
                ++nextBlock;
            p.blocks.push_back(static_cast<uint16_t>(nextBlock++));
        }
        if (f.scatterBlocks && needed == 1)
            ++nextBlock;
    }

    const bool sparse = f.lastSubfileSize != 0 && !planned.empty();
    Bytes image((sparse ? planned.back().blocks.front() : nextBlock) * b, 0);
    image[0] = f.xorByte;
    std::memcpy(&image[0x10], "DSKIMG", 6);
    std::memcpy(&image[0x49], f.description1.data(), std::min<size_t>(f.description1.size(), 20));
    std::memcpy(&image[0x65], f.description2.data(), std::min<size_t>(f.description2.size(), 30));
    image[0x61] = 9;
    image[0x62] = static_cast<uint8_t>(e2);

    size_t at = 1024;
    auto writeEntries = [&](const std::string& name, const std::string& type, uint32_t size,
                            const std::vector<uint16_t>& blocks) {
        size_t done = 0;
        uint8_t part = 0;
        do {
            uint8_t* e = &image[at];
            std::memset(e, 0xFF, 512);
            std::memset(e, 0, 32);
            e[0] = 1;
            std::memcpy(e + 1, name.data(), std::min<size_t>(name.size(), 8));
            std::memcpy(e + 9, type.data(), 3);
            writeU32(e + 12, part == 0 ? size : 0);
            e[0x11] = part;
            for (size_t i = 0; i < 240 && done < blocks.size(); ++i, ++done)
                writeU16(e + 32 + 2 * i, blocks[done]);
            at += 512;
            ++part;
        } while (done < blocks.size());
    };
    if (f.withHeaderEntry) {
        std::vector<uint16_t> blocks;
        for (size_t i = 0; i < headerBlocks; ++i)
            blocks.push_back(static_cast<uint16_t>(i));
        writeEntries("        ", "   ", static_cast<uint32_t>(headerBlocks * b), blocks);
        image[1024 + 0x10] = 3;
    }
    for (const auto& p : planned) {
        writeEntries(p.sub->name.empty() ? f.mapName : p.sub->name, p.sub->type, static_cast<uint32_t>(sizeOf(*p.sub)),
                     p.blocks);
        if (sparse && &p == &planned.back())
            continue;
        for (size_t i = 0; i < p.sub->data.size(); ++i)
            image[p.blocks[i / b] * b + i % b] = p.sub->data[i];
    }

    if (f.xorByte != 0)
        for (size_t i = 1; i < image.size(); ++i)
            image[i] ^= f.xorByte;
    return image;
}

std::vector<ImageEntry> readImageDirectory(const Bytes& image)
{
    std::vector<ImageEntry> result;
    if (image.size() < 1536)
        return result;
    const size_t b = size_t{1} << (image[0x61] + image[0x62]);
    for (size_t at = 1024; at + 512 <= image.size(); at += 512) {
        const uint8_t* e = &image[at];
        if (e[0] != 1)
            break;
        const std::string name(reinterpret_cast<const char*>(e + 1), 8);
        const std::string type(reinterpret_cast<const char*>(e + 9), 3);
        const bool continuation = e[0x11] != 0;
        if (!continuation || result.empty()) {
            result.push_back({name, type, readU32(e + 12), {}, {}, {}});
        }
        ImageEntry& entry = result.back();
        entry.entryOffsets.push_back(static_cast<uint32_t>(at));
        for (size_t i = 0; i < 240; ++i) {
            const uint16_t block = readU16(e + 32 + 2 * i);
            if (!entry.blocks.empty() && block != entry.blocks.back() + 1)
                break;
            entry.blocks.push_back(block);
        }
    }
    for (auto& entry : result) {
        if (entry.blocks.empty())
            continue;
        const size_t start = entry.blocks.front() * b;
        if (start + entry.size <= image.size())
            entry.data.assign(image.begin() + static_cast<long>(start),
                              image.begin() + static_cast<long>(start + entry.size));
    }
    return result;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

ScratchDir::ScratchDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "trevask-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::unique_ptr<LoadedMap> readSingleMap(const MapInput& input, uint32_t defaultMapId)
{
    MapFileReading reading = readMapFile(input, defaultMapId);
    if (!reading || reading.maps.size() != 1)
        return nullptr;
    return std::move(reading.maps.front());
}
