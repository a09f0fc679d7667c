#include "trevask/image/image_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "trevask/core/errors.h"
#include "trevask/core/interrupt.h"
#include "trevask/core/little_endian.h"
#include "trevask/files/file_calls.h"
#include "trevask/image/binary_file.h"

namespace {

// The fixed disk geometry written for each block size, whatever the image's real size.
struct Geometry {
    int32_t blockSize;
    uint16_t sectorsPerTrack, heads, cylinders;
    uint8_t exponent2;
    uint16_t geometryBlocks;
    std::array<uint8_t, 16> partition;
};

constexpr Geometry geometries[] = {
    {512, 4, 16, 16, 0, 1024, {0, 0, 1, 0, 0, 0x0F, 0x04, 0x0F, 0, 0, 0, 0, 0, 0x04, 0, 0}},
    {1024, 16, 16, 28, 1, 3584, {0, 0, 1, 0, 0, 0x0F, 0x10, 0x1B, 0, 0, 0, 0, 0, 0x1C, 0, 0}},
    {2048, 16, 16, 64, 2, 4096, {0, 0, 1, 0, 0, 0x0F, 0x10, 0x3F, 0, 0, 0, 0, 0, 0x40, 0, 0}},
};

// Names the program in the header; read back as a container's description.
constexpr char creatorText[] = "Trevask map set     combined image";

constexpr int blocksPerEntry = 240;

}  // namespace

std::array<uint8_t, 512> buildImageHeader(int32_t blockSize, const std::tm& when, const std::string& description)
{
    const Geometry* g = &geometries[1];
    for (const Geometry& candidate : geometries)
        if (candidate.blockSize == blockSize)
            g = &candidate;
    // Larger blocks keep the 2048 geometry, which readers do not check; only
    // the exponent and the block count of that disk follow the block size.
    Geometry large = geometries[2];
    if (blockSize > 2048) {
        large.blockSize = blockSize;
        large.exponent2 = 0;
        while ((512 << large.exponent2) < blockSize)
            ++large.exponent2;
        large.geometryBlocks = static_cast<uint16_t>(uint32_t{4096} * 2048 / static_cast<uint32_t>(blockSize));
        g = &large;
    }

    std::array<uint8_t, 512> h{};
    const int year = when.tm_year + 1900;
    const auto month = static_cast<uint8_t>(when.tm_mon + 1);
    h[0x00A] = month;
    h[0x00B] = static_cast<uint8_t>(when.tm_year);
    h[0x00E] = 1;
    std::memcpy(&h[0x010], "DSKIMG", 7);
    h[0x017] = 2;
    writeU16(&h[0x018], g->sectorsPerTrack);
    writeU16(&h[0x01A], g->heads);
    writeU16(&h[0x01C], g->cylinders);
    writeU16(&h[0x039], static_cast<uint16_t>(year));
    h[0x03B] = month;
    h[0x03C] = static_cast<uint8_t>(when.tm_mday);
    h[0x03D] = static_cast<uint8_t>(when.tm_hour);
    h[0x03E] = static_cast<uint8_t>(when.tm_min);
    h[0x03F] = static_cast<uint8_t>(when.tm_sec);
    h[0x040] = 2;
    std::memcpy(&h[0x041], "GARMIN", 7);
    // 20 characters without a terminator, then 30 padded with blanks.
    const std::string text = description.empty() ? std::string(creatorText) : description;
    for (size_t i = 0; i < 50; ++i) {
        const uint8_t c = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
        h[i < 20 ? 0x049 + i : 0x065 + (i - 20)] = c;
    }
    writeU16(&h[0x05D], g->heads);
    writeU16(&h[0x05F], g->sectorsPerTrack);
    h[0x061] = 9;
    h[0x062] = g->exponent2;
    writeU16(&h[0x063], g->geometryBlocks);
    std::copy(g->partition.begin(), g->partition.end(), &h[0x1BE]);
    h[0x1FE] = 0x55;
    h[0x1FF] = 0xAA;
    return h;
}

DirectoryEntry buildDirectoryEntry(const char* type, uint32_t& blockCounter, uint32_t blocksToList,
                                   const std::string& name, uint32_t size, uint8_t part)
{
    DirectoryEntry entry;
    auto& e = entry.bytes;
    const bool headerEntry = std::strcmp(type, "   ") == 0;
    e[0x00] = 1;
    if (headerEntry) {
        std::memset(&e[0x01], ' ', 8);
        std::memset(&e[0x09], ' ', 3);
        e[0x10] = 3;
    } else {
        for (size_t i = 0; i < 8; ++i)
            e[0x01 + i] = i < name.size() ? static_cast<uint8_t>(name[i]) : 0;
        std::memcpy(&e[0x09], type, 3);
        e[0x11] = part;
    }
    writeU32(&e[0x0C], size);
    const uint32_t count = std::min<uint32_t>(blocksToList, blocksPerEntry);
    for (uint32_t i = 0; i < count; ++i)
        writeU16(&e[0x20 + 2 * i], static_cast<uint16_t>(blockCounter++));
    entry.writtenLength = 0x20 + 2 * count;
    entry.moreBlocks = blocksToList > blocksPerEntry;
    return entry;
}

ImageWriter::ImageWriter(Console& console, ImageSink& sink, int64_t& bytesToSend, ImageRunState& state)
    : console_(console), sink_(sink), bytesToSend_(bytesToSend), state_(state)
{}

void ImageWriter::writeImage(MapList& maps, const ImagePlan& plan, const std::string& mapSetName,
                             const std::string& productListName, bool noProductList, const std::tm& when)
{
    blockSize_ = plan.blockSize;

    const auto header = buildImageHeader(blockSize_, when, headerDescription_);
    uint32_t address = 0;
    sendImageBlock(header.data(), header.size(), address);

    writeDirectory(maps, plan, productListName, noProductList);

    for (const auto& map : maps) {
        for (SubfileKind kind : imageCopyOrder) {
            const SubfileSlot& slot = map->slot(kind);
            const bool isTre = kind == SubfileKind::Tre;
            sendSubfileData(map->path(kind), map->xorByte, slot.outputFirstBlock, slot.firstBlock, slot.size,
                            map->blockSize, isTre && map->patchMapId, isTre ? map->mapId : 0, map->shownAs);
        }
    }

    if (!noProductList)
        writeProductList(maps, mapSetName);
}

void ImageWriter::writeEntries(const char* type, uint32_t listed, const std::string& name, uint32_t size,
                               uint32_t& address)
{
    uint8_t part = 0;
    for (;;) {
        const DirectoryEntry entry = buildDirectoryEntry(type, blockCounter_, listed, name, part == 0 ? size : 0, part);
        uint32_t at = address;
        sendImageBlock(entry.bytes.data(), entry.writtenLength, at);
        address += 512;
        if (!entry.moreBlocks)
            break;
        listed -= blocksPerEntry;
        ++part;
    }
}

void ImageWriter::writeDirectory(MapList& maps, const ImagePlan& plan, const std::string& productListName,
                                 bool noProductList)
{
    uint32_t address = 1024;
    blockCounter_ = 0;
    const auto headerBlocks = static_cast<uint32_t>(plan.headerBlocks);
    writeEntries("   ", headerBlocks, "", headerBlocks * static_cast<uint32_t>(blockSize_), address);

    for (auto& map : maps) {
        for (SubfileKind kind : imageLayoutOrder) {
            SubfileSlot& slot = map->slot(kind);
            if (slot.size == 0)
                continue;
            slot.outputFirstBlock = static_cast<int32_t>(blockCounter_);
            writeEntries(subfileType(kind), listedBlocks(slot.size, blockSize_), map->name, slot.size, address);
        }
    }

    if (!noProductList) {
        productListFirstBlock_ = blockCounter_;
        writeEntries("MPS", productListListedBlocks(plan.productListLength, blockSize_), productListName,
                     plan.productListLength, address);
    }
}

void ImageWriter::writeProductList(const MapList& maps, const std::string& mapSetName)
{
    uint32_t address = productListFirstBlock_ * static_cast<uint32_t>(blockSize_);
    std::vector<uint8_t> record;
    auto append = [&record](const std::string& text) { record.insert(record.end(), text.begin(), text.end()); };
    auto appendU32 = [&record](uint32_t value) {
        uint8_t bytes[4];
        writeU32(bytes, value);
        record.insert(record.end(), bytes, bytes + 4);
    };
    auto place = [&]() {
        // The length field counts the bytes after itself.
        writeU16(&record[1], static_cast<uint16_t>(record.size() - 3));
        sendImageBlock(record.data(), record.size(), address);
    };

    for (const auto& map : maps) {
        if (map->tre.size == 0)
            continue;
        record.assign({'L', 0, 0});
        appendU32(static_cast<uint32_t>(map->productCode));
        appendU32(static_cast<uint32_t>(map->mapNumber));
        append(map->mapSetName);
        record.push_back(0);
        append(map->description);
        record.push_back(0);
        record.push_back(0);
        appendU32(map->mapId);
        appendU32(0);
        place();
    }

    record.assign({'V', 0, 0});
    append(mapSetName);
    record.push_back(0);
    record.push_back(1);
    place();

    for (const auto& map : maps) {
        if (map->tre.size == 0)
            continue;
        record.assign({'F', 0, 0});
        appendU32(static_cast<uint32_t>(map->productCode));
        append(map->mapSetName);
        record.push_back(0);
        place();
    }
}

namespace {
// Sources are read in pieces this large, a whole number of records, so the
// records cut from them are the ones a record-by-record read would give.
constexpr size_t sourceReadBytes = imageRecordBytes * 2048;
}  // namespace

void ImageWriter::sendSubfileData(const std::string& sourcePath, uint8_t xorByte, int32_t outputFirstBlock,
                                  int32_t firstBlock, uint32_t size, int32_t sourceBlockSize, bool patchMapId,
                                  uint32_t mapId, const std::string& shownAs)
{
    if (size == 0)
        return;
    const std::string& shown = shownAs.empty() ? sourcePath : shownAs;
    BinaryFile& source = openSource(sourcePath, xorByte, shown);
    const int64_t start = int64_t{firstBlock} * sourceBlockSize;

    uint32_t address = static_cast<uint32_t>(outputFirstBlock) * static_cast<uint32_t>(blockSize_);
    uint32_t offset = 0;  // within the subfile
    // Bytes that need no change may go file to file when the sink can take them.
    if (xorByte == 0 && !patchMapId)
        offset = placeFromFile(source, start, size, address);

    if (offset < size && !readBuffer_)
        readBuffer_.reset(new uint8_t[sourceReadBytes]);
    while (offset < size) {
        const size_t want = std::min<size_t>(sourceReadBytes, size - offset);
        const size_t got = source.readAt(start + offset, readBuffer_.get(), want);
        // The records read whole go out before a short read is reported.
        const size_t whole = got >= want ? want : got - got % imageRecordBytes;
        if (patchMapId) {
            // The map ID field sits at 0x74..0x77 of the TRE subfile.
            for (uint32_t i = 0; i < 4; ++i) {
                const uint32_t field = 0x74 + i;
                if (field >= offset && field < offset + whole)
                    readBuffer_[field - offset] = static_cast<uint8_t>(mapId >> (8 * i));
            }
        }
        if (whole > 0)
            placeSubfileBytes(readBuffer_.get(), whole, address);
        if (whole < want) {
            console_.line("");
            console_.line("Could not read file: " + shown + reasonAfterPath(source.error()));
            throw TrevaskError("Could not read file", alreadyShown);
        }
        offset += static_cast<uint32_t>(want);
    }
}

BinaryFile& ImageWriter::openSource(const std::string& path, uint8_t xorByte, const std::string& shownAs)
{
    if (!source_.isOpen() || sourcePath_ != path) {
        sourcePath_.clear();
        source_.open(path, "rb");
        if (source_.failed) {
            console_.line("");
            console_.line("Could not open file: " + shownAs + reasonAfterPath(source_.error()));
            throw TrevaskError("Could not open file", alreadyShown);
        }
        sourcePath_ = path;
    }
    source_.xorByte = xorByte;
    return source_;
}

void ImageWriter::placeSubfileBytes(const uint8_t* bytes, size_t count, uint32_t& address)
{
    throwIfInterrupted();
    if (sink_.placeRun(address, bytes, count)) {
        showCopiedRecords(static_cast<uint32_t>(count), address);
        state_.previousEndAddress = address;
        state_.previousLastByte = bytes[count - 1];
        return;
    }
    for (size_t at = 0; at < count; at += imageRecordBytes)
        sendImageBlock(bytes + at, std::min(imageRecordBytes, count - at), address);
}

uint32_t ImageWriter::placeFromFile(BinaryFile& source, int64_t start, uint32_t size, uint32_t& address)
{
    throwIfInterrupted();
    const uint64_t placed = sink_.placeFromFile(address, source, start, size);
    // Only whole records count as sent, so the percentage steps and whatever
    // follows through the buffer are those of a record-by-record copy.
    const uint32_t taken = placed >= size ? size : static_cast<uint32_t>(placed - placed % imageRecordBytes);
    if (taken == 0)
        return 0;

    uint8_t lastByte = 0;
    source.readAt(start + taken - 1, &lastByte, 1);
    showCopiedRecords(taken, address);
    state_.previousEndAddress = address;
    state_.previousLastByte = lastByte;
    return taken;
}

void ImageWriter::sendImageBlock(const uint8_t* bytes, size_t count, uint32_t& address)
{
    if (count == 0)
        return;
    throwIfInterrupted();

    // Room for one byte in front (odd continuation) and one padding byte.
    uint8_t record[imageRecordBytes + 2];
    const uint8_t* data = bytes;
    size_t left = count;
    uint32_t at = address;
    bool carried = false;
    if (sink_.continuesOddRuns() && (at & 1) != 0 && at == state_.previousEndAddress) {
        at -= 1;
        carried = true;
    }

    const uint8_t lastByte = bytes[count - 1];
    while (left > 0 || carried) {
        size_t c = 0;
        if (carried) {
            record[c++] = state_.previousLastByte;
            carried = false;
        }
        const size_t take = std::min(imageRecordBytes - c, left);
        std::memcpy(record + c, data, take);
        c += take;
        data += take;
        left -= take;
        const size_t real = c;
        if (c % 2 != 0)
            record[c++] = 0;
        sink_.placeRecord(at, record, c);
        at += static_cast<uint32_t>(real);
    }
    address = at;

    state_.previousEndAddress = address;
    state_.previousLastByte = lastByte;
    showProgress(address);
}

int64_t ImageWriter::addToTotal(int64_t bytes)
{
    return bytesToSend_ += bytes;
}

namespace {
int64_t percentOf(int64_t address, int64_t total)
{
    return total > 0 ? std::min<int64_t>(address * 100 / total, 100) : 100;
}
}  // namespace

void ImageWriter::showProgress(uint32_t address)
{
    const int64_t total = addToTotal(8);
    // Most records leave the figure where it stands; tell that without a division.
    const int64_t scaled = int64_t{address} * 100;
    const int64_t shown = state_.lastPercentShown;
    if (total > 0 && shown >= 0 && scaled >= shown * total && (shown == 100 || scaled < (shown + 1) * total))
        return;
    showPercent(percentOf(address, total));
}

void ImageWriter::showCopiedRecords(uint32_t count, uint32_t& address)
{
    const uint32_t whole = count / imageRecordBytes;
    const uint32_t rest = count % imageRecordBytes;
    const int64_t a = address;
    const int64_t b = bytesToSend_;
    // The figure after k whole records is percentOf(a + 250k, b + 8k). When
    // 250b >= 8a it never falls as k grows; otherwise it is above 100 (shown
    // as 100) throughout. Either way each figure it takes is found by
    // bisection instead of record by record, and the screen shows exactly the
    // figures, in the order, that the records would have shown.
    auto after = [&](int64_t k) { return percentOf(a + int64_t{imageRecordBytes} * k, b + 8 * k); };
    for (int64_t k = 1; k <= whole;) {
        const int64_t figure = after(k);
        int64_t last = k;
        for (int64_t high = whole; last < high;) {
            const int64_t middle = last + (high - last + 1) / 2;
            if (after(middle) == figure)
                last = middle;
            else
                high = middle - 1;
        }
        showPercent(figure);
        k = last + 1;
    }
    addToTotal(8 * int64_t{whole});
    address += whole * static_cast<uint32_t>(imageRecordBytes);
    if (rest > 0) {
        address += rest;
        showProgress(address);
    }
}

void ImageWriter::showPercent(int64_t percent)
{
    // The same figure again would change nothing on the screen; skipping it
    // saves a system call for every 250 bytes of a large set.
    if (percent == state_.lastPercentShown)
        return;
    state_.lastPercentShown = static_cast<int>(percent);
    std::string text = "\r" + std::to_string(percent);
    if (percent < 10)
        text += ' ';
    if (percent < 100)
        text += ' ';
    text += '%';
    console_.partial(text);
}
