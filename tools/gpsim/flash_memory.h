#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The receiver's map memory: erased bytes read 0xFF. Only the pages that were
// written hold storage, so a 24 MB flash with a few hundred KB of maps costs
// a few hundred KB.
class FlashMemory {
public:
    struct Range {
        uint32_t start = 0;
        uint32_t length = 0;
        bool operator==(const Range&) const = default;
    };

    explicit FlashMemory(uint32_t size) : size_(size) {}

    uint32_t size() const { return size_; }
    // False, and nothing written, when the bytes would reach beyond the end.
    bool write(uint32_t address, const uint8_t* bytes, size_t count);
    // Every byte reads 0xFF again and nothing counts as written.
    void erase();
    // Bytes beyond the end read 0xFF as well.
    std::vector<uint8_t> read(uint64_t address, size_t count) const;

    // The written ranges in address order, touching ones joined.
    std::vector<Range> writtenRanges() const;
    // One past the highest written byte; 0 when nothing was written.
    uint32_t writtenEnd() const;
    // Starts over with `bytes` from address 0, of which `ranges` count as
    // written. False when they do not fit.
    bool restore(const std::vector<uint8_t>& bytes, const std::vector<Range>& ranges);

private:
    void markWritten(uint32_t start, uint32_t length);

    static constexpr uint32_t pageSize = 4096;

    uint32_t size_;
    std::map<uint32_t, std::vector<uint8_t>> pages_;  // page number -> its bytes
    std::map<uint32_t, uint32_t> written_;            // start -> end, disjoint, not touching
};

// A file of the IMG image the flash holds, as a download asks for it:
// "NAME.TYP" is the subfile of that name and type, the empty name the header
// area with the directory. Nothing when the flash holds no image, the file is
// not there, or its entries do not make sense. A name the directory lists
// twice (two first entries) makes no sense, unless `firstOfTwice`: then the
// first one and the continuation entries before the second are served, as a
// receiver that looks no further would.
std::optional<std::vector<uint8_t>> readImageFile(const FlashMemory& flash, const std::string& name,
                                                  bool firstOfTwice = false);

// The flash as a file: its bytes up to the end of the highest written one,
// and beside it FILE.ranges with a "START LENGTH" line per written range.
// Both are written under a temporary name first, so a reader never sees half
// a file. False with a message on failure.
bool saveFlash(const FlashMemory& flash, const std::string& path, std::string& error);
// Restores a flash saved by saveFlash. A missing file is an empty flash; a
// missing ranges file makes all the loaded bytes count as written.
bool loadFlash(FlashMemory& flash, const std::string& path, std::string& error);
