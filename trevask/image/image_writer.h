#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

#include "trevask/core/console.h"
#include "trevask/image/binary_file.h"
#include "trevask/image/map_set.h"

// Where the records of an image go: a file, or the receiver.
class ImageSink {
public:
    virtual ~ImageSink() = default;
    // Places one record: count is even (a padding byte may end it) and at most 250.
    virtual void placeRecord(uint32_t address, const uint8_t* bytes, size_t count) = 0;
    // A receiver takes records of even length at even addresses only, so a run
    // that starts on an odd address right where the last one ended is sent one
    // byte earlier; a file needs no such step.
    virtual bool continuesOddRuns() const { return false; }
    // Places `count` unscrambled bytes of `source`, from its byte `offset` on,
    // at `address` straight from file to file, without records. Gives how
    // many bytes from the start were placed; 0 when this sink has no such way
    // or the system refused. The writer sends the rest as records.
    virtual uint64_t placeFromFile(uint32_t /*address*/, BinaryFile& /*source*/, int64_t /*offset*/, uint32_t /*count*/)
    {
        return 0;
    }
    // Places a run of `count` bytes at `address` in one piece instead of as
    // records; false when this sink takes records only. A file may: the
    // padding byte a record would add lands where nothing else is written or
    // where a later run overwrites it, so the file's bytes are the same.
    virtual bool placeRun(uint32_t /*address*/, const uint8_t* /*bytes*/, size_t /*count*/) { return false; }
};

// What the writer remembers from one run to the next, for the whole program run.
struct ImageRunState {
    uint32_t previousEndAddress = 0;
    uint8_t previousLastByte = 0;
    int lastPercentShown = -1;
};

constexpr size_t imageRecordBytes = 250;

// Builds the 512-byte image header for block size `blockSize`, stamped with `when`.
// Its text is `description` (at most 50 characters kept) or, when empty, the
// writer's own name.
std::array<uint8_t, 512> buildImageHeader(int32_t blockSize, const std::tm& when, const std::string& description = {});

// One directory entry. `blockCounter` is the first block to list and is
// advanced by the number listed (at most 240). Gives the entry's written length.
struct DirectoryEntry {
    std::array<uint8_t, 512> bytes{};
    size_t writtenLength = 0;
    bool moreBlocks = false;
};
DirectoryEntry buildDirectoryEntry(const char* type, uint32_t& blockCounter, uint32_t blocksToList,
                                   const std::string& name, uint32_t size, uint8_t part);

// Produces a whole image as runs of bytes at image addresses, cut into records.
class ImageWriter {
public:
    // `bytesToSend` is the running total the percentage counts against; the
    // writer adds 8 to it for every run, and the caller may change it between
    // runs. 64 bits serve sets beyond 2 GB (blocks up to 64 KB).
    ImageWriter(Console& console, ImageSink& sink, int64_t& bytesToSend, ImageRunState& state);

    // The header's text: a reader takes it as the description of an image's
    // only map (a rebuilt map keeps its name this way); empty gives the
    // writer's own name.
    void setHeaderDescription(std::string description) { headerDescription_ = std::move(description); }

    // Header, directory, subfile data, product list, in that order.
    void writeImage(MapList& maps, const ImagePlan& plan, const std::string& mapSetName,
                    const std::string& productListName, bool noProductList, const std::tm& when);

    // Places one run at `address`, which advances by `count`.
    void sendImageBlock(const uint8_t* bytes, size_t count, uint32_t& address);

    // Copies one subfile from its source into the image, unscrambled, with the
    // map ID written into a TRE copy when asked. Messages name the source
    // `shownAs` (its path when empty).
    void sendSubfileData(const std::string& sourcePath, uint8_t xorByte, int32_t outputFirstBlock, int32_t firstBlock,
                         uint32_t size, int32_t sourceBlockSize, bool patchMapId, uint32_t mapId,
                         const std::string& shownAs = {});

    // The image's total number of blocks once the directory is written.
    uint32_t blockCounter() const { return blockCounter_; }

private:
    std::string headerDescription_;
    void writeDirectory(MapList& maps, const ImagePlan& plan, const std::string& productListName, bool noProductList);
    void writeEntries(const char* type, uint32_t listed, const std::string& name, uint32_t size, uint32_t& address);
    void writeProductList(const MapList& maps, const std::string& mapSetName);
    BinaryFile& openSource(const std::string& path, uint8_t xorByte, const std::string& shownAs);
    uint32_t placeFromFile(BinaryFile& source, int64_t start, uint32_t size, uint32_t& address);
    void placeSubfileBytes(const uint8_t* bytes, size_t count, uint32_t& address);
    // After each record: the total grows by 8 and the percentage is shown.
    void showProgress(uint32_t address);
    // The same for `count` bytes placed at once, as records would have done.
    void showCopiedRecords(uint32_t count, uint32_t& address);
    void showPercent(int64_t percent);
    int64_t addToTotal(int64_t bytes);

    Console& console_;
    ImageSink& sink_;
    int64_t& bytesToSend_;
    ImageRunState& state_;
    int32_t blockSize_ = 1024;
    uint32_t blockCounter_ = 0;
    uint32_t productListFirstBlock_ = 0;
    std::unique_ptr<uint8_t[]> readBuffer_;  // made when a source is first read
    // A map file's subfiles follow one another, so its file stays open for them.
    BinaryFile source_;
    std::string sourcePath_;
};
