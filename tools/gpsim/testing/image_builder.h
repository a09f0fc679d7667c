#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// IMG images for tests of the receiver's flash.
namespace gpsim_testing {

using Bytes = std::vector<uint8_t>;

struct ImageFile {
    std::string name;  // up to 8
    std::string type;  // 3
    Bytes contents;
    char pad = ' ';
};

struct Image {
    Bytes bytes;
    uint32_t headerSize = 0;
};

constexpr uint32_t blockSize = 512;

void put16(Bytes& b, size_t at, uint16_t v);
void put32(Bytes& b, size_t at, uint32_t v);

// The header area (header, header entry, one entry per 240 blocks of each
// file, `unusedEntries` zeroed entries at the end) followed by the files'
// blocks of 512 bytes. Each file's blocks are listed in descending address
// order, so a reader that takes them in address order instead shows.
Image buildImage(const std::vector<ImageFile>& files, size_t unusedEntries = 0);

}  // namespace gpsim_testing
