/*
 * Builds an in-memory image: a 1024-byte preamble and a run of 512-byte entries, then every file's
 * contents in 512-byte blocks. buildImage first counts each file's blocks to size the entry area.
 * It then writes the header entry, which lists the header's own blocks. Last, for each file it
 * places the blocks at addresses that count down and writes one entry per 240 of them. put16 and
 * put32 write every multi-byte field little-endian, low byte first, with no bounds check, so the
 * vector must already be large enough.
 */
#include "tools/gpsim/testing/image_builder.h"

#include <algorithm>

namespace gpsim_testing {

void put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v)
{
    put16(b, at, static_cast<uint16_t>(v));
    put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

Image buildImage(const std::vector<ImageFile>& files, size_t unusedEntries)
{
    // One entry for the header itself, plus the requested unused ones, plus ceil(blocks / 240) per
    // file with a minimum of one, so an empty file still gets an entry. A 600-byte file has 2
    // blocks and needs 1 entry; 241 blocks need 2.
    size_t entries = 1 + unusedEntries;
    std::vector<size_t> blockCounts;
    for (const ImageFile& f : files) {
        blockCounts.push_back((f.contents.size() + blockSize - 1) / blockSize);
        entries += std::max<size_t>(1, (blockCounts.back() + 239) / 240);
    }
    Image image;
    // For two one-entry files and no unused entries: entries = 3, headerSize = 1024 + 1536 = 2560,
    // headerBlocks = 5. Unused entries stay all zero because nothing below writes past the used
    // ones.
    image.headerSize = static_cast<uint32_t>(1024 + entries * 512);
    const uint16_t headerBlocks = static_cast<uint16_t>((image.headerSize + blockSize - 1) / blockSize);
    image.bytes.assign(headerBlocks * blockSize, 0);
    image.bytes[0x61] = 5;  // 1 << (5 + 4) = 512
    image.bytes[0x62] = 4;

    auto entryAt = [&](size_t index) { return 1024 + index * 512; };
    const size_t header = entryAt(0);
    image.bytes[header] = 1;
    std::fill_n(image.bytes.begin() + static_cast<long>(header + 1), 11, ' ');
    put32(image.bytes, header + 0x0C, image.headerSize);
    image.bytes[header + 0x10] = 3;
    // The 240 two-byte slots from 0x20 fill the 512-byte entry exactly (0x20 + 480 = 0x200). Slots
    // past the header's block count hold 0xFFFF.
    for (size_t i = 0; i < 240; ++i)
        put16(image.bytes, header + 0x20 + 2 * i, i < headerBlocks ? static_cast<uint16_t>(i) : 0xFFFF);

    size_t entry = 1;
    uint16_t nextBlock = headerBlocks;
    for (size_t f = 0; f < files.size(); ++f) {
        const ImageFile& file = files[f];
        const size_t count = blockCounts[f];
        std::vector<uint16_t> blocks;
        for (size_t i = 0; i < count; ++i)
            blocks.push_back(static_cast<uint16_t>(nextBlock + count - 1 - i));
        nextBlock = static_cast<uint16_t>(nextBlock + count);
        // Growing the vector zero-fills the unused tail of a file's last block.
        image.bytes.resize(size_t{nextBlock} * blockSize, 0);
        for (size_t i = 0; i < count; ++i) {
            // Only the last block can be short: for 600 bytes, i = 1 copies 600 - 512 = 88 bytes.
            const size_t n = std::min<size_t>(blockSize, file.contents.size() - i * blockSize);
            std::copy_n(file.contents.begin() + static_cast<long>(i * blockSize), n,
                        image.bytes.begin() + static_cast<long>(size_t{blocks[i]} * blockSize));
        }
        // The `part == 0` test gives a file with zero blocks its one entry. Each further part
        // starts at the next multiple of 240 blocks.
        for (size_t part = 0; part == 0 || part * 240 < count; ++part, ++entry) {
            const size_t at = entryAt(entry);
            image.bytes[at] = 1;
            // The name field is first filled with `pad`, so a name shorter than 8 is padded with
            // that character.
            std::fill_n(image.bytes.begin() + static_cast<long>(at + 1), 8, file.pad);
            std::copy(file.name.begin(), file.name.end(), image.bytes.begin() + static_cast<long>(at + 1));
            std::copy(file.type.begin(), file.type.end(), image.bytes.begin() + static_cast<long>(at + 9));
            // Only a file's first entry carries its byte size; later parts carry 0 and are told
            // apart by the part index at 0x11.
            put32(image.bytes, at + 0x0C, part == 0 ? static_cast<uint32_t>(file.contents.size()) : 0);
            image.bytes[at + 0x11] = static_cast<uint8_t>(part);
            for (size_t i = 0; i < 240; ++i) {
                const size_t b = part * 240 + i;
                put16(image.bytes, at + 0x20 + 2 * i, b < count ? blocks[b] : 0xFFFF);
            }
        }
    }
    return image;
}

}  // namespace gpsim_testing
