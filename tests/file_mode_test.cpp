// End-to-end: the built trevask writes GMAPSUPP.IMG from tiles compiled by mkgmap.

#include <cstdlib>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>

#include "tests/support/process_runner.h"
#include "tests/support/sample_tiles.h"
#include "trevask/core/console.h"
#include "trevask/image/binary_file.h"
#include "trevask/image/map_reader.h"
#include "trevask/image/testing/image_test_util.h"

namespace fs = std::filesystem;

namespace {

std::string trevask()
{
    // The binary's path comes from the TREVASK_BIN macro.
    return TREVASK_BIN;
}

// Every subfile of a tile as our own reader finds it: (type, bytes).
std::vector<std::pair<std::string, Bytes>> subfilesOf(const std::string& path)
{
    auto map = readSingleMap(path, 1);
    EXPECT_TRUE(map) << path;
    std::vector<std::pair<std::string, Bytes>> result;
    if (!map)
        return result;
    // Subfiles come in layoutOrder with empty slots skipped, and the image's directory is compared
    // against them in this order.
    for (SubfileKind kind : layoutOrder) {
        const SubfileSlot& slot = map->slot(kind);
        if (slot.size == 0)
            continue;
        BinaryFile file;
        file.open(path, "rb");
        // The reader gets the tile's own xorByte, so a tile wrapped by scrambledContainer yields
        // the same bytes as its plain form.
        file.xorByte = map->xorByte;
        // The offset is widened to 64 bits before multiplying: block 40 at 2048 bytes per block
        // gives 81920.
        file.seek(int64_t{slot.firstBlock} * map->blockSize, SEEK_SET);
        Bytes bytes(slot.size);
        EXPECT_EQ(file.read(bytes.data(), bytes.size()), bytes.size());
        result.emplace_back(subfileType(kind), bytes);
    }
    return result;
}

}  // namespace

TEST(FileMode, RealTilesPlainAndScrambledLandByteForByteInTheImage)
{
    ScratchDir dir;
    // Three inputs: the first and third tiles copied plain, and the second wrapped by
    // scrambledContainer, given on the command line as third, scrambled, first.
    fs::copy_file(sampleTileFolder() / sampleTileNames()[0], dir.path() / sampleTileNames()[0]);
    writeFile(dir.path() / "scrambled.img",
              scrambledContainer(readFile(sampleTileFolder() / sampleTileNames()[1]), 0xA5));
    fs::copy_file(sampleTileFolder() / sampleTileNames()[2], dir.path() / sampleTileNames()[2]);

    // Each block size runs in turn on the same inputs, and every run overwrites GMAPSUPP.IMG.
    for (const char* blockOption : {"-b512", "-b1024", "-b2048"}) {
        SCOPED_TRACE(blockOption);
        const ProcessResult r = runProcess(
            {trevask(), "-l", blockOption, "-mTest Set", sampleTileNames()[2], "scrambled.img", sampleTileNames()[0]},
            dir.path().string());
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // The two start-up lines must appear together, and the output must end with the 100% line
        // after a carriage return.
        EXPECT_NE(r.output.find("Checking input files\nPreparing...\n"), std::string::npos) << r.output;
        EXPECT_TRUE(r.output.ends_with("\r100% - Done.\n")) << r.output;

        const Bytes image = readFile(dir.path() / "GMAPSUPP.IMG");
        const auto entries = readImageDirectory(image);
        // Header entry, five subfiles for each of three maps, product list.
        ASSERT_EQ(entries.size(), 1u + 15 + 1);
        // The block size is two to the power of the sum of the header bytes at 0x61 and 0x62, so
        // for -b2048 the sum must be 11.
        const size_t blockSize = size_t{1} << (image[0x61] + image[0x62]);
        // blockOption + 2 skips the "-b", so "-b1024" gives 1024.
        EXPECT_EQ(blockSize, std::stoul(blockOption + 2));
        // The image must end right after the last block of its last entry: a last block of 99 at
        // 512 bytes means 51200 bytes.
        EXPECT_EQ(image.size(), (entries.back().blocks.back() + 1u) * blockSize);

        // The maps are expected as 63240001, 63240002 and 63240003, although the command line gave
        // them in reverse.
        const std::string sources[] = {sampleTileNames()[0], "scrambled.img", sampleTileNames()[2]};
        for (size_t m = 0; m < 3; ++m) {
            const auto subfiles = subfilesOf((dir.path() / sources[m]).string());
            ASSERT_EQ(subfiles.size(), 5u);
            for (size_t s = 0; s < 5; ++s) {
                // Entry 0 is the header, then five per map: subfile s of map m is entry 1 + 5m +
                // s, so subfile 2 of map 2 is entry 13.
                const ImageEntry& entry = entries[1 + 5 * m + s];
                EXPECT_EQ(entry.name, "6324000" + std::to_string(m + 1));
                EXPECT_EQ(entry.type, subfiles[s].first);
                EXPECT_EQ(entry.data, subfiles[s].second) << entry.name << " " << entry.type;
            }
        }
        const ImageEntry& products = entries.back();
        EXPECT_EQ(products.type, "MPS");
        // The product list must start with 'L' and carry the set name given with -m.
        EXPECT_EQ(products.data.at(0), 'L');
        EXPECT_NE(std::string(products.data.begin(), products.data.end()).find("Test Set"), std::string::npos);
    }
}

TEST(FileMode, TheSameTileTwiceIsADuplicate)
{
    ScratchDir dir;
    fs::copy_file(sampleTileFolder() / sampleTileNames()[0], dir.path() / "a.img");
    // b.img is the same tile scrambled, so its bytes differ from a.img while it holds the same
    // map.
    writeFile(dir.path() / "b.img", scrambledContainer(readFile(sampleTileFolder() / sampleTileNames()[0]), 0x33));
    const ProcessResult r = runProcess({trevask(), "-l", "a.img", "b.img"}, dir.path().string());
    // Exit code 2 marks a refused run, and no image may be written.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.output.ends_with("Error! Duplicate maps ID!\nMaps : a.img and b.img\n")) << r.output;
    EXPECT_FALSE(fs::exists(dir.path() / "GMAPSUPP.IMG"));
}

TEST(FileMode, AFullDiskLeavesThePreviousImageWhole)
{
    ScratchDir dir;
    for (const std::string& name : sampleTileNames())
        fs::copy_file(sampleTileFolder() / name, dir.path() / name);
    // A 100-byte image full of sevens is the earlier image, and it must survive.
    writeFile(dir.path() / "GMAPSUPP.IMG", Bytes(100, 7));
    // A file size limit of 40 KiB stands in for a full disk; the write fails with EFBIG.
    const ProcessResult r = runProcess({"/bin/bash", "-c", "trap '' XFSZ; ulimit -f 40; exec \"$0\" \"$@\"", trevask(),
                                        "-l", sampleTileNames()[0], sampleTileNames()[1], sampleTileNames()[2]},
                                       dir.path().string());
    // The trap ignores SIGXFSZ, so the oversized write fails with EFBIG instead of killing the
    // process; exec replaces bash with trevask, with the tile names as its arguments.
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_TRUE(r.output.ends_with("\nCould not write file: GMAPSUPP.IMG: File too large\n")) << r.output;
    // The old bytes are untouched, so the failed write went to a file other than the target.
    EXPECT_EQ(readFile(dir.path() / "GMAPSUPP.IMG"), Bytes(100, 7));
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
        ++files;
    // Four entries remain: the three tiles and the old image.
    EXPECT_EQ(files, 4u) << "no partial image is left behind";
}

TEST(FileMode, AnOutputThatCannotBeCreatedEndsWithTwo)
{
    ScratchDir dir;
    fs::copy_file(sampleTileFolder() / sampleTileNames()[0], dir.path() / "a.img");
    // A folder in the way of the temporary file's rename.
    fs::create_directory(dir.path() / "GMAPSUPP.IMG");
    fs::create_directory(dir.path() / "GMAPSUPP.IMG" / "x");
    const ProcessResult r = runProcess({trevask(), "-l", "a.img"}, dir.path().string());
    EXPECT_EQ(r.exitCode, 2) << r.output;
    // The rename onto the folder fails, and the system's reason is reported under the output name.
    EXPECT_TRUE(r.output.ends_with("\nCould not write file: GMAPSUPP.IMG: Is a directory\n")) << r.output;
}

// The image put in place keeps the old one's mode: a private image stays
// private. A read-only one is refused with the system's reason and kept, and
// a loop of links given as -o is refused, not replaced by a plain file.
TEST(FileMode, TheUsersFileKeepsItsModeAndAReadOnlyOrLoopingTargetIsRefused)
{
    ScratchDir dir;
    fs::copy_file(sampleTileFolder() / sampleTileNames()[0], dir.path() / "a.img");
    const fs::path image = dir.path() / "GMAPSUPP.IMG";
    writeFile(image, Bytes(100, 7));
    // Mode 0600 first: after a successful run the new image must keep it.
    fs::permissions(image, fs::perms::owner_read | fs::perms::owner_write);
    ProcessResult r = runProcess({trevask(), "-l", "a.img"}, dir.path().string());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(readFile(image), Bytes(100, 7));
    EXPECT_EQ(fs::status(image).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    writeFile(image, Bytes(100, 7));
    // Then read-only for everyone: the run must fail with the system's reason and leave the old
    // bytes in place.
    fs::permissions(image, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    r = runProcess({trevask(), "-l", "a.img"}, dir.path().string());
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_TRUE(r.output.ends_with("\nCould not create file: GMAPSUPP.IMG: Permission denied\n")) << r.output;
    EXPECT_EQ(readFile(image), Bytes(100, 7));

    // The two links point at each other, so resolving either one fails with too many levels of
    // links.
    fs::create_symlink("LOOP2", dir.path() / "LOOP1");
    fs::create_symlink("LOOP1", dir.path() / "LOOP2");
    // trevask reads an image already at -o for its maps, and finds the loop there.
    r = runProcess({trevask(), "-l", "-o", "LOOP1", "a.img"}, dir.path().string());
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_TRUE(r.output.ends_with(": LOOP1: Too many levels of symbolic links\n")) << r.output;
    // The TREVASK20_BIN binary must refuse the same loop, reported as a failed create, and leave
    // both links as links.
    r = runProcess({TREVASK20_BIN, "-l", "-o", "LOOP1", "a.img"}, dir.path().string());
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_TRUE(r.output.ends_with("\nCould not create file: LOOP1: Too many levels of symbolic links\n")) << r.output;
    EXPECT_TRUE(fs::is_symlink(dir.path() / "LOOP1"));
    EXPECT_TRUE(fs::is_symlink(dir.path() / "LOOP2"));
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
        ++files;
    // Four entries: a.img, the image and the two links, so no temporary file remains.
    EXPECT_EQ(files, 4u) << "nothing is left beside the targets";
}

// Two runs started together on one target: neither takes the other's live
// partial for a dead one's, both end 0, and one whole image is left.
TEST(FileMode, TwoRunsOnOneTargetBothFinish)
{
    ScratchDir dir;
    for (const std::string& name : sampleTileNames())
        fs::copy_file(sampleTileFolder() / name, dir.path() / name);
    std::vector<std::string> argv{trevask(), "-l"};
    for (const std::string& name : sampleTileNames())
        argv.push_back(name);
    // Twelve rounds give the two processes repeated chances to overlap on the same target.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::future<ProcessResult> first =
            std::async(std::launch::async, [&] { return runProcess(argv, dir.path().string()); });
        const ProcessResult second = runProcess(argv, dir.path().string());
        const ProcessResult firstResult = first.get();
        EXPECT_EQ(firstResult.exitCode, 0) << firstResult.output;
        EXPECT_EQ(second.exitCode, 0) << second.output;
        size_t files = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path()))
            ++files;
        // Only the tiles and one GMAPSUPP.IMG may remain, with no leftover from either run.
        ASSERT_EQ(files, sampleTileNames().size() + 1) << "no partial image is left behind";
    }
}

TEST(FileMode, NoArgumentsPrintTheUsageAndWrongOnesAreExplained)
{
    ScratchDir dir;
    // With no arguments the usage is printed and the run ends with 0.
    ProcessResult r = runProcess({trevask()}, dir.path().string());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("\n\ntrevasks [COMport] [options] map_file1 map_file2..\n"), std::string::npos);
    EXPECT_TRUE(r.output.ends_with("Downloading maps from GPS \n  trevask COM1 -g\n"));

    // A missing input fails during the check step, naming the file and the system's reason, and
    // ends with 2.
    r = runProcess({trevask(), "-l", "nothere.img"}, dir.path().string());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(
        r.output.ends_with("Checking input files\nCould not open file: nothere.img: No such file or directory\n"))
        << r.output;
}

namespace {

// A real tile with every subfile's directory name replaced by `name`.
Bytes renamedTile(const fs::path& tile, const std::string& name)
{
    Bytes bytes = readFile(tile);
    // The test insists on an unscrambled tile, whose first byte is 0.
    EXPECT_EQ(bytes[0], 0) << "an unscrambled tile";
    // Walks 512-byte entries from offset 1024 for as long as an entry's first byte is 1; an entry
    // whose three bytes at offset 9 are blanks is left alone.
    for (size_t at = 1024; at + 512 <= bytes.size() && bytes[at] == 1; at += 512)
        if (std::string(reinterpret_cast<const char*>(&bytes[at + 9]), 3) != "   ")
            std::copy(name.begin(), name.end(), bytes.begin() + static_cast<long>(at + 1));
    return bytes;
}

}  // namespace

// An earlier GMAPSUPP.IMG given back as a map file brings every map it holds,
// each with its own subfiles, byte for byte.
TEST(FileMode, AnEarlierImageGivesEveryMapItHolds)
{
    ScratchDir dir;
    for (const std::string& name : sampleTileNames())
        fs::copy_file(sampleTileFolder() / name, dir.path() / name);
    ProcessResult r = runProcess({trevask(), "-l", "-mOld Card", sampleTileNames()[1], sampleTileNames()[0]},
                                 dir.path().string());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    fs::rename(dir.path() / "GMAPSUPP.IMG", dir.path() / "old.img");

    // old.img holds the second and first sample tiles, and the third tile is given after it.
    r = runProcess({trevask(), "-l", "-mNew Card", "old.img", sampleTileNames()[2]}, dir.path().string());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto entries = readImageDirectory(readFile(dir.path() / "GMAPSUPP.IMG"));
    ASSERT_EQ(entries.size(), 1u + 15 + 1) << "header, five subfiles of each of three maps, product list";
    // The result must list the three maps in name order, each matching its own tile byte for byte.
    for (size_t m = 0; m < 3; ++m) {
        const auto subfiles = subfilesOf((dir.path() / sampleTileNames()[m]).string());
        ASSERT_EQ(subfiles.size(), 5u);
        for (size_t s = 0; s < 5; ++s) {
            const ImageEntry& entry = entries[1 + 5 * m + s];
            EXPECT_EQ(entry.name, "6324000" + std::to_string(m + 1));
            EXPECT_EQ(entry.type, subfiles[s].first);
            EXPECT_EQ(entry.data, subfiles[s].second) << entry.name << " " << entry.type;
        }
    }

    // The same maps from their tiles give the same image, product list and
    // descriptions included: only the header's date may differ.
    const Bytes combined = readFile(dir.path() / "GMAPSUPP.IMG");
    r = runProcess({trevask(), "-l", "-mNew Card", sampleTileNames()[0], sampleTileNames()[1], sampleTileNames()[2]},
                   dir.path().string());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Bytes fromTiles = readFile(dir.path() / "GMAPSUPP.IMG");
    ASSERT_EQ(combined.size(), fromTiles.size());
    // The first 512 bytes are skipped because only the header's date may differ.
    EXPECT_TRUE(std::equal(combined.begin() + 512, combined.end(), fromTiles.begin() + 512));

    // A map given again beside the image holding it is a duplicate.
    r = runProcess({trevask(), "-l", "old.img", sampleTileNames()[0]}, dir.path().string());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.output.ends_with("Error! Duplicate maps ID!\nMaps : old.img and 63240001.img\n")) << r.output;
}

// Two maps of one name would stand twice in the directory, and the receiver
// would show one of them only.
TEST(FileMode, TwoTilesOfOneNameAreRefused)
{
    ScratchDir dir;
    fs::copy_file(sampleTileFolder() / sampleTileNames()[0], dir.path() / "a.img");
    // b.img is the second tile with its directory names set to the first tile's name: different
    // content under a shared name.
    writeFile(dir.path() / "b.img", renamedTile(sampleTileFolder() / sampleTileNames()[1], "63240001"));
    const ProcessResult r = runProcess({trevask(), "-l", "a.img", "b.img"}, dir.path().string());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.output.ends_with("Checking input files\nError! Duplicate map name: 63240001\nMaps : a.img and b.img\n"))
        << r.output;
    EXPECT_FALSE(fs::exists(dir.path() / "GMAPSUPP.IMG"));
}

// A tile whose TRE the directory places on the container's own header is
// refused, named, rather than copied as data.
TEST(FileMode, ABrokenBlockListIsRefusedNamed)
{
    ScratchDir dir;
    Bytes tile = readFile(sampleTileFolder() / sampleTileNames()[0]);
    size_t tre = 0;
    // Finds the first 512-byte directory entry from offset 1024 whose three bytes at offset 9 read
    // "TRE".
    for (size_t at = 1024; at + 512 <= tile.size() && tre == 0; at += 512)
        if (std::string(reinterpret_cast<const char*>(&tile[at + 9]), 3) == "TRE")
            tre = at;
    ASSERT_NE(tre, 0u);
    // The run must report zeroing the two bytes at offset 32 of that entry as a TRE that starts in
    // the header or directory.
    tile[tre + 32] = 0;
    tile[tre + 33] = 0;
    writeFile(dir.path() / "broken.img", tile);
    const ProcessResult r = runProcess({trevask(), "-l", "broken.img"}, dir.path().string());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.output.ends_with(
        "Checking input files\nNot a valid file: broken.img: its TRE starts in the header or directory\n"))
        << r.output;
    EXPECT_FALSE(fs::exists(dir.path() / "GMAPSUPP.IMG"));
}
