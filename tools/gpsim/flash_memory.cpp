/*
 * Models a flash memory as sparse pages that are allocated on first write, with unwritten bytes
 * reading as 0xFF, and keeps a map from start to end of the written ranges, merged on every write.
 * erase drops both; restore rebuilds them from a byte image and a range list, leaving all-0xFF
 * pages unallocated. readImageFile parses an IMG directory straight from the flash and joins one
 * subfile's blocks. saveFlash stores the bytes up to the last written byte plus a ".ranges" text
 * file, each replaced through a temporary file; loadFlash reads them back through restore.
 */
#include "tools/gpsim/flash_memory.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

bool FlashMemory::write(uint32_t address, const uint8_t* bytes, size_t count)
{
    // The bound is written as address > size_ - count so address + count cannot wrap: with size_
    // 4096 and count 16, address 4080 passes and 4081 fails.
    if (count > size_ || address > size_ - count)
        return false;
    if (count == 0)
        return true;
    // Copies page by page, so a write that straddles a page boundary lands partly at the end of
    // one page and partly at the start of the next.
    for (size_t done = 0; done < count;) {
        const uint32_t at = address + static_cast<uint32_t>(done);
        std::vector<uint8_t>& page = pages_[at / pageSize];
        // A page first touched here is filled with 0xFF so its bytes outside this write still read
        // as erased.
        if (page.empty())
            page.assign(pageSize, 0xFF);
        const size_t offset = at % pageSize;
        const size_t n = std::min(count - done, pageSize - offset);
        std::copy(bytes + done, bytes + done + n, page.begin() + static_cast<long>(offset));
        done += n;
    }
    markWritten(address, static_cast<uint32_t>(count));
    return true;
}

void FlashMemory::markWritten(uint32_t start, uint32_t length)
{
    uint32_t end = start + length;
    // Join every range that overlaps or touches [start, end).
    auto it = written_.upper_bound(start);
    // upper_bound finds the first range starting after start; the one before it is joined too if
    // it reaches start. With [0,100) held, marking [100,150) steps back to it, since 100 >= 100,
    // and leaves one range [0,150).
    if (it != written_.begin() && std::prev(it)->second >= start)
        --it;
    // Every range starting at or before end overlaps or touches the new one, so it is removed and
    // folded into start and end.
    while (it != written_.end() && it->first <= end) {
        start = std::min(start, it->first);
        end = std::max(end, it->second);
        it = written_.erase(it);
    }
    written_[start] = end;
}

void FlashMemory::erase()
{
    pages_.clear();
    written_.clear();
}

// A 64-bit address lets callers ask past the flash; pages out of the map's index range or never
// allocated read as 0xFF rather than failing.
std::vector<uint8_t> FlashMemory::read(uint64_t address, size_t count) const
{
    std::vector<uint8_t> bytes(count, 0xFF);
    for (size_t done = 0; done < count;) {
        const uint64_t at = address + done;
        const size_t offset = at % pageSize;
        const size_t n = std::min<size_t>(count - done, pageSize - offset);
        if (at / pageSize <= UINT32_MAX) {
            auto page = pages_.find(static_cast<uint32_t>(at / pageSize));
            if (page != pages_.end())
                std::copy_n(page->second.begin() + static_cast<long>(offset), n,
                            bytes.begin() + static_cast<long>(done));
        }
        done += n;
    }
    return bytes;
}

std::vector<FlashMemory::Range> FlashMemory::writtenRanges() const
{
    std::vector<Range> ranges;
    for (const auto& [start, end] : written_)
        ranges.push_back({start, end - start});
    return ranges;
}

uint32_t FlashMemory::writtenEnd() const
{
    return written_.empty() ? 0 : written_.rbegin()->second;
}

// Every check comes before erase, so a restore that returns false leaves the flash as it was.
bool FlashMemory::restore(const std::vector<uint8_t>& bytes, const std::vector<Range>& ranges)
{
    if (bytes.size() > size_)
        return false;
    for (const Range& r : ranges)
        if (r.length > size_ || r.start > size_ - r.length)
            return false;
    erase();
    // Erased pages stay unallocated.
    for (size_t at = 0; at < bytes.size(); at += pageSize) {
        const auto first = bytes.begin() + static_cast<long>(at);
        const auto last = bytes.begin() + static_cast<long>(std::min(bytes.size(), at + pageSize));
        // Pages holding only 0xFF stay unallocated; a short last page is padded with 0xFF.
        if (std::any_of(first, last, [](uint8_t b) { return b != 0xFF; })) {
            std::vector<uint8_t>& page = pages_[static_cast<uint32_t>(at / pageSize)];
            page.assign(pageSize, 0xFF);
            std::copy(first, last, page.begin());
        }
    }
    for (const Range& r : ranges)
        if (r.length > 0)
            markWritten(r.start, r.length);
    return true;
}

namespace {

// Directory entry layout of an IMG image.
constexpr uint32_t directoryStart = 1024;
// Directory entries are 512 bytes from offset 1024; the header entry has kind 3, and each entry
// lists up to 240 little-endian block numbers, 0xFFFF marking an unused slot.
constexpr uint32_t entrySize = 512;
constexpr uint32_t entrySizeField = 0x0C;
constexpr uint32_t entryKindField = 0x10;
constexpr uint32_t entryPartField = 0x11;
constexpr uint32_t entryBlocksField = 0x20;
constexpr uint32_t blocksPerEntry = 240;
constexpr uint8_t headerEntryKind = 3;
constexpr uint16_t unusedBlock = 0xFFFF;
// Larger blocks than this are no image, just bytes that happen to be there.
constexpr unsigned maxBlockExponent = 24;

uint32_t u32At(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// A name field without the blanks or NULs that pad it.
std::string fieldText(const std::vector<uint8_t>& b, size_t at, size_t length)
{
    std::string text(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + length));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return upper(text);
}

struct Entry {
    unsigned part = 0;
    uint32_t size = 0;
    std::vector<uint16_t> blocks;
};

}  // namespace

std::optional<std::vector<uint8_t>> readImageFile(const FlashMemory& flash, const std::string& name, bool firstOfTwice)
{
    // Reads the header and the first directory entry, which must be in use and of the header kind.
    const std::vector<uint8_t> head = flash.read(0, directoryStart + entrySize);
    if (head[directoryStart] != 1 || head[directoryStart + entryKindField] != headerEntryKind)
        return std::nullopt;
    const uint32_t headerSize = u32At(head, directoryStart + entrySizeField);
    // The header entry's size marks the end of the directory; it must cover at least that first
    // entry and fit in the flash.
    if (headerSize < directoryStart + entrySize || headerSize > flash.size())
        return std::nullopt;
    // An empty name asks for the header area itself, directory included.
    if (name.empty())
        return flash.read(0, headerSize);

    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return std::nullopt;
    const std::string wantedName = upper(name.substr(0, dot));
    const std::string wantedType = upper(name.substr(dot + 1));
    // Block size is 2 raised to the sum of two header bytes: 9 and 3 give 4096-byte blocks.
    const unsigned exponent = head[0x61] + head[0x62];
    if (exponent > maxBlockExponent)
        return std::nullopt;
    const uint64_t blockSize = uint64_t{1} << exponent;

    std::vector<Entry> parts;
    for (uint32_t at = directoryStart + entrySize; at + entrySize <= headerSize; at += entrySize) {
        const std::vector<uint8_t> e = flash.read(at, entrySize);
        if (e[0] != 1 || e[entryKindField] == headerEntryKind)
            continue;
        if (fieldText(e, 1, 8) != wantedName || fieldText(e, 9, 3) != wantedType)
            continue;
        Entry entry{e[entryPartField], u32At(e, entrySizeField), {}};
        // A second entry with part 0 means the name occurs twice; with firstOfTwice the scan stops
        // there and keeps the first file, otherwise the check after sorting rejects it.
        const bool secondFirst =
            entry.part == 0 && std::any_of(parts.begin(), parts.end(), [](const Entry& p) { return p.part == 0; });
        if (firstOfTwice && secondFirst)
            break;
        for (uint32_t i = 0; i < blocksPerEntry; ++i) {
            const uint16_t block =
                static_cast<uint16_t>(e[entryBlocksField + 2 * i] | (e[entryBlocksField + 2 * i + 1] << 8));
            if (block != unusedBlock)
                entry.blocks.push_back(block);
        }
        parts.push_back(std::move(entry));
    }
    // Stable sort puts parts in number order while keeping directory order among equal numbers.
    std::stable_sort(parts.begin(), parts.end(), [](const Entry& a, const Entry& b) { return a.part < b.part; });
    // Exactly one first entry; it alone gives the size.
    if (parts.empty() || parts[0].part != 0 || (parts.size() > 1 && parts[1].part == 0))
        return std::nullopt;
    const uint32_t size = parts[0].size;
    if (size > flash.size())
        return std::nullopt;

    std::vector<uint8_t> file;
    file.reserve(size);
    // Blocks are joined in part order and the last one is cut to the remaining size: size 5000
    // with 4096-byte blocks reads 4096 then 904 bytes.
    for (const Entry& part : parts) {
        for (uint16_t block : part.blocks) {
            if (file.size() == size)
                break;
            const uint64_t at = block * blockSize;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(blockSize, size - file.size()));
            // Any block reaching past the flash fails the whole read.
            if (at + n > flash.size())
                return std::nullopt;
            const std::vector<uint8_t> bytes = flash.read(at, n);
            file.insert(file.end(), bytes.begin(), bytes.end());
        }
    }
    if (file.size() != size)
        return std::nullopt;  // the blocks listed do not hold the whole file
    return file;
}

namespace {

bool replaceFile(const std::string& path, const std::string& contents, std::string& error)
{
    // Writing to path.tmp and renaming it replaces the target in one step; a failed rename removes
    // the temporary file.
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
        out.flush();
        if (!out) {
            error = "cannot write " + temporary + ": " + std::strerror(errno);
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool saveFlash(const FlashMemory& flash, const std::string& path, std::string& error)
{
    // Only bytes up to the end of the last written range are stored; anything after them read as
    // 0xFF anyway.
    const std::vector<uint8_t> bytes = flash.read(0, flash.writtenEnd());
    std::string ranges;
    for (const FlashMemory::Range& r : flash.writtenRanges())
        ranges += std::to_string(r.start) + " " + std::to_string(r.length) + "\n";
    // The ranges file is written only after the image is replaced.
    return replaceFile(path, std::string(bytes.begin(), bytes.end()), error) &&
           replaceFile(path + ".ranges", ranges, error);
}

bool loadFlash(FlashMemory& flash, const std::string& path, std::string& error)
{
    std::error_code ec;
    // A file that does not exist counts as success and leaves the flash untouched; an error from
    // exists falls through to the open, which reports it.
    if (!std::filesystem::exists(path, ec) && !ec)
        return true;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        error = "cannot read " + path;
        return false;
    }
    std::vector<FlashMemory::Range> ranges;
    std::ifstream rangesIn(path + ".ranges");
    if (rangesIn) {
        std::string line;
        while (std::getline(rangesIn, line)) {
            if (line.empty())
                continue;
            std::istringstream fields(line);
            uint64_t start = 0;
            uint64_t length = 0;
            std::string rest;
            // Each line must be exactly two numbers inside the flash; reading them as 64-bit lets
            // out-of-range values fail the size checks instead of wrapping.
            if (!(fields >> start >> length) || (fields >> rest) || start > flash.size() ||
                length > flash.size() - start) {
                error = path + ".ranges: not a range within the flash: " + line;
                return false;
            }
            ranges.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(length)});
        }
    } else if (!bytes.empty()) {
        ranges.push_back({0, static_cast<uint32_t>(std::min<size_t>(bytes.size(), flash.size()))});
    }
    if (!flash.restore(bytes, ranges)) {
        error =
            path + ": " + std::to_string(bytes.size()) + " bytes do not fit a flash of " + std::to_string(flash.size());
        return false;
    }
    return true;
}
