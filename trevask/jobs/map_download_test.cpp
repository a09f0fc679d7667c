// The download and the rebuild on folders they are given: the process's
// current folder is neither used nor changed.
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

#include "trevask/image/testing/image_test_util.h"
#include "trevask/jobs/map_download.h"
#include "trevask/jobs/map_rebuild.h"
#include "trevask/link/receiver_link.h"
#include "trevask/link/testing/scripted_receiver.h"

namespace {

namespace fs = std::filesystem;

struct DownloadRig {
    DownloadRig()
    {
        clock.local.tm_year = 126;
        tile.mapName = "00000020";
        tile.description1 = "Tile 00000020";
        tile.subfiles = {{"TRE", signedSubfile("TRE", treSubfile(3000, 0xBC, 20)), ""},
                         {"RGN", signedSubfile("RGN", patternBytes(9000, 1)), ""},
                         {"LBL", signedSubfile("LBL", patternBytes(600, 2)), ""},
                         {"NET", signedSubfile("NET", patternBytes(1500, 3)), ""}};
        // The receiver's map memory: the tile's header and directory, its
        // subfiles by name, and a product list.
        const Bytes image = buildContainer(tile);
        const auto entries = readImageDirectory(image);
        receiver.files[""] = Bytes(image.begin(), image.begin() + static_cast<long>(entries.at(0).size));
        for (const ImageEntry& e : entries)
            if (e.type != "   ")
                receiver.files["00000020." + e.type] = e.data;
        receiver.files["MAPSUNLO.MPS"] = Bytes(75, 1);
        link.open("COM1");
    }

    std::vector<std::string> filesIn(const fs::path& folder) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    FixtureContainer tile;
    VirtualClock clock;
    FakeSerialDevice device{&clock};
    FakeSerialDeviceOpener opener{device};
    ScriptedReceiver receiver{device, clock};
    std::ostringstream out;
    Console console{out};
    ReceiverLink link{opener, console, clock, OutputMode::Device};
};

TEST(MapDownload, FetchesIntoItsWorkFolderAndTheRebuildWritesWhereItIsTold)
{
    DownloadRig rig;
    ScratchDir work;
    ScratchDir output;
    const fs::path current = fs::current_path();
    const auto currentFiles = rig.filesIn(current);

    MapDownload download(rig.link, work.path());
    ASSERT_EQ(download.run(9600), DownloadOutcome::Done) << rig.out.str();
    EXPECT_EQ(download.fetchedNames(), (std::vector<std::string>{"MAPSUNLO.MPS", "00000020.TRE", "00000020.RGN",
                                                                 "00000020.LBL", "00000020.NET"}));
    EXPECT_EQ(rig.filesIn(work.path()), (std::vector<std::string>{"00000020.LBL", "00000020.NET", "00000020.RGN",
                                                                  "00000020.TRE", "MAPSUNLO.MPS"}));
    EXPECT_EQ(readFile(work.path() / "00000020.LBL"), rig.tile.subfiles[2].data) << "254 + 254 + 92 bytes";
    const auto maps = download.mapsToRebuild();
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].treName, "00000020.TRE");
    EXPECT_EQ(maps[0].routingTypes, std::vector<std::string>{"NET"});

    rig.out.str("");
    rebuildMap(work.path(), maps[0].treName, maps[0].routingTypes, output.path(), rig.console, rig.clock);
    EXPECT_TRUE(rig.out.str().starts_with("\nChecking input files\nPreparing...\n")) << rig.out.str();
    EXPECT_TRUE(rig.out.str().ends_with("\r100% - Done.\nFile: 00000020.IMG has been downloaded\n")) << rig.out.str();
    const auto entries = readImageDirectory(readFile(output.path() / "00000020.IMG"));
    ASSERT_EQ(entries.size(), 5u);
    for (const FixtureSubfile& sub : rig.tile.subfiles) {
        const auto found =
            std::find_if(entries.begin(), entries.end(), [&](const ImageEntry& e) { return e.type == sub.type; });
        ASSERT_NE(found, entries.end()) << sub.type;
        EXPECT_EQ(found->data, sub.data) << sub.type;
    }

    EXPECT_EQ(fs::current_path(), current);
    EXPECT_EQ(rig.filesIn(current), currentFiles);
}

TEST(MapDownload, ARefusedProductListEndsTheJob)
{
    DownloadRig rig;
    rig.receiver.files.erase("MAPSUNLO.MPS");
    ScratchDir work;
    MapDownload download(rig.link, work.path());
    EXPECT_EQ(download.run(9600), DownloadOutcome::NoProductList);
    EXPECT_NE(rig.out.str().find("Could not download maps from GPS\n"), std::string::npos);
    EXPECT_TRUE(download.fetchedNames().empty());
    EXPECT_EQ(rig.receiver.countOf(0x59), 1u) << "nothing asked after the product list";
}

// The work folder goes with everything in it, however the job ends.
TEST(DownloadFolder, IsMadeInsideItsParentAndRemovedWhole)
{
    ScratchDir parent;
    std::ostringstream out;
    Console console(out);
    fs::path made;
    try {
        DownloadFolder work(parent.path(), console);
        made = work.path();
        EXPECT_EQ(made.parent_path(), parent.path());
        writeFile(made / "00000020.TRE", Bytes(10, 1));
        throw std::runtime_error("broken transfer");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(fs::exists(made));
    EXPECT_TRUE(fs::is_empty(parent.path()));

    EXPECT_ANY_THROW(DownloadFolder(parent.path() / "missing", console));
    EXPECT_EQ(out.str(), "Could not create a work folder in " + (parent.path() / "missing").string() +
                             ": No such file or directory\n");
}

}  // namespace
