#include "trevask/image/image_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "trevask/files/file_calls.h"
#include "trevask/image/partial_files.h"

namespace {
constexpr size_t windowCapacity = 1 << 20;
}

uint64_t copyBetweenFiles(BinaryFile& from, int64_t fromOffset, BinaryFile& to, int64_t toOffset, uint64_t count)
{
    if (from.stream() == nullptr || to.stream() == nullptr)
        return 0;
    uint64_t copied = 0;
    // A refusal moves nothing more here; the caller's records report a real error.
    copyFileRange(from.stream(), fromOffset, to.stream(), toOffset, count, copied);
    return copied;
}

ImageFile::ImageFile(std::string path, RangeCopier copier, ReadOnlyTarget readOnly)
    : path_(std::move(path)), replace_(path_, readOnly), copier_(std::move(copier))
{}

ImageFile::~ImageFile()
{
    // Unfinished: the file beside goes with the replace.
    file_.close();
}

bool ImageFile::create()
{
    // What a killed run of ours left beside the file replaced (a link's
    // target, where the target is a link) holds the room this image needs.
    removeLeftPartials(replace_.target());
    if ((error_ = replace_.begin()))
        return false;
    // The image is written through a stream of its own on the file beside; the replace
    // flushes that file before it takes the target's name, and its own stream
    // holds the file's lock until then.
    file_.open(replace_.besideName(), "w+b");
    if (file_.failed) {
        error_ = file_.error();
        replace_.abandon();
        return false;
    }
    window_.reset(new uint8_t[windowCapacity]);
    return true;
}

void ImageFile::reserve(uint64_t totalBytes)
{
    // Only a hint: where it is refused, the writes allocate as they go.
    if (file_.stream() != nullptr && totalBytes > 0)
        reserveFileSpace(file_.stream(), totalBytes);
}

bool ImageFile::flushWindow()
{
    if (windowLength_ == 0)
        return !error_;
    if (file_.writeAt(windowStart_, window_.get(), windowLength_) != windowLength_ && !error_)
        error_ = file_.error();
    highWater_ = std::max<uint64_t>(highWater_, uint64_t{windowStart_} + windowLength_);
    windowLength_ = 0;
    return !error_;
}

void ImageFile::placeRecord(uint32_t address, const uint8_t* bytes, size_t count)
{
    const uint64_t windowEnd = uint64_t{windowStart_} + windowLength_;
    const bool fits = windowLength_ > 0 && address >= windowStart_ && address <= windowEnd &&
                      uint64_t{address} + count <= uint64_t{windowStart_} + windowCapacity;
    // A short gap ahead is filled with zeros, which is what the file reads there
    // anyway, as long as nothing was written there before.
    const bool fitsAfterGap = windowLength_ > 0 && address > windowEnd && windowEnd >= highWater_ &&
                              address - windowEnd <= 4096 &&
                              uint64_t{address} + count <= uint64_t{windowStart_} + windowCapacity;
    if (fitsAfterGap) {
        std::memset(window_.get() + windowLength_, 0, address - windowEnd);
        windowLength_ = address - windowStart_;
    }
    if (!fits && !fitsAfterGap) {
        flushWindow();
        windowStart_ = address;
    }
    const size_t offset = address - windowStart_;
    std::memcpy(window_.get() + offset, bytes, count);
    windowLength_ = std::max(windowLength_, offset + count);
}

bool ImageFile::placeRun(uint32_t address, const uint8_t* bytes, size_t count)
{
    // Small runs gather in the window; a large one goes straight to the file
    // after what the window holds.
    if (count < windowCapacity / 16) {
        placeRecord(address, bytes, count);
        return true;
    }
    flushWindow();
    if (file_.writeAt(address, bytes, count) != count && !error_)
        error_ = file_.error();
    highWater_ = std::max<uint64_t>(highWater_, uint64_t{address} + count);
    return true;
}

uint64_t ImageFile::placeFromFile(uint32_t address, BinaryFile& source, int64_t offset, uint32_t count)
{
    // The window goes out first: a padding byte in it may lie where the copy
    // lands, and must not be written over the copied bytes later.
    if (!flushWindow())
        return 0;
    uint64_t placed = 0;
    while (placed < count) {
        const uint64_t n = copier_(source, offset + static_cast<int64_t>(placed), file_,
                                   int64_t{address} + static_cast<int64_t>(placed), count - placed);
        if (n == 0)
            break;
        placed += std::min<uint64_t>(n, count - placed);
    }
    highWater_ = std::max<uint64_t>(highWater_, uint64_t{address} + placed);
    return placed;
}

bool ImageFile::finish(uint32_t totalBytes)
{
    if (totalBytes > 0) {
        const uint8_t zero = 0;
        placeRecord(totalBytes - 1, &zero, 1);
    }
    flushWindow();
    if (!file_.close() && !error_)
        error_ = file_.error();
    if (error_) {
        replace_.abandon();
        return false;
    }
    error_ = replace_.commit();
    finished_ = replace_.replaced();
    return !error_;
}

int64_t ImageFile::freeBytes() const
{
    int64_t bytes = -1;
    if (freeSpaceIn(folderOf(replace_.target()), bytes))
        return -1;
    return bytes;
}
