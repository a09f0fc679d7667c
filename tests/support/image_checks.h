#pragma once

// Checks shared by the end-to-end tests that compare images: what a receiver
// stored against what -l writes, and the subfiles of a container.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "trevask/image/testing/image_test_util.h"

// The header's date and time: the only bytes two images of the same maps
// written at different moments may differ in.
inline bool isDateByte(size_t address)
{
    return address == 0x0A || address == 0x0B || (address >= 0x39 && address <= 0x3F);
}

// Two images of the same maps and name: the same length and bytes, the
// header's date and time aside.
inline ::testing::AssertionResult sameImageApartFromDate(const Bytes& got, const Bytes& expected)
{
    if (got.size() != expected.size())
        return ::testing::AssertionFailure() << got.size() << " bytes where " << expected.size() << " were expected";
    for (size_t a = 0; a < got.size(); ++a)
        if (!isDateByte(a) && got[a] != expected[a])
            return ::testing::AssertionFailure() << "the images differ at address " << a;
    return ::testing::AssertionSuccess();
}

// gpsim's record of what was written to its flash: FILE.ranges, "START LENGTH" a line.
inline std::vector<std::pair<uint32_t, uint32_t>> writtenRanges(const std::string& flashPath)
{
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    std::ifstream in(flashPath + ".ranges");
    uint32_t start = 0;
    uint32_t length = 0;
    while (in >> start >> length)
        ranges.emplace_back(start, length);
    return ranges;
}

// Every byte gpsim's flash took holds the byte `image` has there (date bytes
// aside), and the bytes taken cover more than half the image.
inline ::testing::AssertionResult flashHoldsImage(const std::string& flashPath, const Bytes& image)
{
    const Bytes stored = readFile(flashPath);
    size_t compared = 0;
    for (const auto& [start, length] : writtenRanges(flashPath)) {
        for (size_t a = start; a < size_t{start} + length; ++a) {
            if (a >= stored.size())
                return ::testing::AssertionFailure() << "range ends past the saved flash at " << a;
            // A padding byte may end the last record past the image's end.
            if (a >= image.size() || isDateByte(a))
                continue;
            if (stored[a] != image[a])
                return ::testing::AssertionFailure() << "flash and image differ at address " << a;
            ++compared;
        }
    }
    if (compared <= image.size() / 2)
        return ::testing::AssertionFailure() << "only " << compared << " of " << image.size() << " bytes written";
    return ::testing::AssertionSuccess();
}

// The whole image reached gpsim's flash: every byte the flash took holds the
// image's byte there, and every byte it did not take is zero in the image (the
// upload sends no records of zeros alone). Date bytes aside.
inline ::testing::AssertionResult flashHoldsWholeImage(const std::string& flashPath, const Bytes& image)
{
    const Bytes stored = readFile(flashPath);
    std::vector<bool> taken(image.size(), false);
    for (const auto& [start, length] : writtenRanges(flashPath)) {
        for (size_t a = start; a < size_t{start} + length && a < image.size(); ++a) {
            if (a >= stored.size())
                return ::testing::AssertionFailure() << "range ends past the saved flash at " << a;
            if (!isDateByte(a) && stored[a] != image[a])
                return ::testing::AssertionFailure() << "flash and image differ at address " << a;
            taken[a] = true;
        }
    }
    for (size_t a = 0; a < image.size(); ++a)
        if (!taken[a] && image[a] != 0)
            return ::testing::AssertionFailure() << "address " << a << " of the image never reached the flash";
    return ::testing::AssertionSuccess();
}

// Subfiles of an IMG container by "NAME.TYP", without the header entry and
// the product list.
inline std::map<std::string, Bytes> subfilesOf(const std::filesystem::path& path)
{
    std::map<std::string, Bytes> result;
    for (const ImageEntry& e : readImageDirectory(readFile(path))) {
        if (e.type == "   " || e.type == "MPS")
            continue;
        result[e.name + "." + e.type] = e.data;
    }
    return result;
}

// A folder a download rebuilt the sample tiles into holds one NAME.IMG for
// each tile and nothing else, each with every subfile of its tile (TRE, RGN,
// LBL, NET and NOD) byte for byte.
inline ::testing::AssertionResult holdsSampleTilesRebuilt(const std::filesystem::path& folder,
                                                          const std::vector<std::string>& tilePaths)
{
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++files;
        if (entry.path().extension() != ".IMG")
            return ::testing::AssertionFailure() << "left in the folder: " << entry.path();
    }
    if (files != tilePaths.size())
        return ::testing::AssertionFailure() << files << " files for " << tilePaths.size() << " tiles";
    for (const std::string& tile : tilePaths) {
        const auto original = subfilesOf(tile);
        if (original.size() != 5)
            return ::testing::AssertionFailure() << tile << " lacks one of TRE, RGN, LBL, NET and NOD";
        const std::filesystem::path rebuilt = folder / (std::filesystem::path(tile).stem().string() + ".IMG");
        if (subfilesOf(rebuilt) != original)
            return ::testing::AssertionFailure() << rebuilt << " differs from " << tile;
    }
    return ::testing::AssertionSuccess();
}
