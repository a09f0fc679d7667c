#include <gtest/gtest.h>

#include "trevask/trevask20/command_line.h"

namespace {

struct Case {
    std::vector<std::string> args;
    std::optional<std::string> port;
    int32_t speed;
    bool fileMode, test, erase;
    std::string mapSetName;
    std::vector<std::string> files;
};

// Every shape Kelvane builds, and the -mNAME form a person types.
TEST(Trevask20CommandLine, ReadsTheCommandsKelvaneBuilds)
{
    const Case cases[] = {
        {{"-tCOM1", "-s57600", "/m/a.img", "/m/b.img"},
         "COM1",
         57600,
         false,
         false,
         false,
         "MAP SET NAME",
         {"/m/a.img", "/m/b.img"}},
        {{"-tUSB", "/m/a.img", "-m", "My \"Alps\" set"},
         "USB",
         0,
         false,
         false,
         false,
         "My \"Alps\" set",
         {"/m/a.img"}},
        {{"/m/a.img"}, std::nullopt, 0, false, false, false, "MAP SET NAME", {"/m/a.img"}},
        {{"-l", "-tCOM3", "-s38400", "/m/a b.img", "-m", "Card"},
         "COM3",
         38400,
         true,
         false,
         false,
         "Card",
         {"/m/a b.img"}},
        {{"-l", "/m/a.img"}, std::nullopt, 0, true, false, false, "MAP SET NAME", {"/m/a.img"}},
        {{"-i"}, std::nullopt, 0, false, true, false, "MAP SET NAME", {}},
        {{"-t/dev/pts/7", "-i"}, "/dev/pts/7", 0, false, true, false, "MAP SET NAME", {}},
        {{"-tUSB", "-e"}, "USB", 0, false, false, true, "MAP SET NAME", {}},
        {{"-e"}, std::nullopt, 0, false, false, true, "MAP SET NAME", {}},
        {{"-mTyped name", "x.img"}, std::nullopt, 0, false, false, false, "Typed name", {"x.img"}},
        {{"-m", std::string(45, 'n'), "x.img"}, std::nullopt, 0, false, false, false, std::string(40, 'n'), {"x.img"}},
        {{"x.img", "-m", "-l"}, std::nullopt, 0, false, false, false, "-l", {"x.img"}},
    };
    for (const Case& c : cases) {
        const Trevask20CommandLine cl = parseTrevask20CommandLine(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(cl.error, "");
        EXPECT_EQ(cl.port, c.port);
        EXPECT_EQ(cl.requestedSpeed, c.speed);
        EXPECT_EQ(cl.fileMode, c.fileMode);
        EXPECT_EQ(cl.testConnection, c.test);
        EXPECT_EQ(cl.erase, c.erase);
        EXPECT_EQ(cl.mapSetName, c.mapSetName);
        EXPECT_EQ(cl.inputFiles, c.files);
    }
}

TEST(Trevask20CommandLine, RefusesWhatItCannotRead)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-t", "a.img"}, "-t needs the port joined to it"},
        {{"-s", "a.img"}, "-s needs the speed"},
        {{"-sfast", "a.img"}, "-s needs the speed"},
        {{"-s0", "a.img"}, "-s needs the speed"},
        {{"-b3000", "a.img"}, "-b takes a block size"},
        {{"-b131072", "a.img"}, "-b takes a block size"},
        {{"a.img", "-m"}, "-m needs the map set name"},
        {{"-q", "a.img"}, "Unknown option: -q"},
        {{"-erase"}, "Unknown option: -erase"},
        {{"-i", "-e"}, "give one of them"},
        {{"-l", "-i"}, "give one of them"},
        {{"-l"}, "No map files given"},
        {{"-tCOM1"}, "No map files given"},
        {{"-e", "a.img"}, "-e takes no map files: a.img"},
        {{"-i", "a.img"}, "-i takes no map files: a.img"},
        {{"", "a.img"}, "An empty argument is no map file"},
        {{"-l", "a.img", "-o"}, "-o needs the image file's path"},
        {{"-l", "a.img", "-o", ""}, "-o needs the image file's path"},
        {{"-l", "-o", "x.img", "-oy.img", "a.img"}, "-o is given twice: y.img"},
        {{"-o", "x.img", "a.img"}, "-o names the image file that -l writes; give -l with it"},
        {{"-o", "x.img", "-e"}, "-o names the image file that -l writes"},
        {{"-d", "-g"}, "-i, -e, -l, -d and -g each do a job of their own; give one of them"},
        {{"-l", "-g", "a.img"}, "give one of them"},
        {{"-d", "a.img"}, "-d takes no map files: a.img"},
        {{"-g", "a.img"}, "-g takes no map files: a.img"},
        {{"-o", "maps", "-d"}, "-o names the image file that -l writes"},
        {{"-w", "a.img"}, "-w lets -g replace files of the maps' names; give -g with it"},
        {{"-d", "-w"}, "-w lets -g replace files"},
    };
    for (const auto& [args, message] : cases) {
        const Trevask20CommandLine cl = parseTrevask20CommandLine(args);
        EXPECT_NE(cl.error.find(message), std::string::npos) << testing::PrintToString(args) << ": " << cl.error;
    }
}

// -o takes the next argument as it is (Kelvane's card paths have spaces,
// a name may start with '-'), or the path joined to it.
TEST(Trevask20CommandLine, ReadsWhereTheImageGoes)
{
    const std::pair<std::vector<std::string>, std::optional<std::string>> cases[] = {
        {{"-l", "a.img"}, std::nullopt},
        {{"-l", "-o", "/media/u/GARMIN CARD/Garmin/GMAPSUPP.IMG", "a.img"}, "/media/u/GARMIN CARD/Garmin/GMAPSUPP.IMG"},
        {{"-l", "a.img", "-oout/x.img"}, "out/x.img"},
        {{"-o", "-l", "-l", "a.img"}, "-l"},
    };
    for (const auto& [args, path] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Trevask20CommandLine cl = parseTrevask20CommandLine(args);
        EXPECT_EQ(cl.error, "");
        EXPECT_TRUE(cl.fileMode);
        EXPECT_EQ(cl.outputPath, path);
        EXPECT_EQ(cl.inputFiles, std::vector<std::string>{"a.img"});
    }
}

// -d lists, -g downloads: into the folder -o names, replacing files only with -w.
TEST(Trevask20CommandLine, ReadsTheReceiverMapsJobs)
{
    const struct {
        std::vector<std::string> args;
        bool list, download, replace;
        std::optional<std::string> folder;
    } cases[] = {
        {{"-d"}, true, false, false, std::nullopt},
        {{"-tUSB", "-d"}, true, false, false, std::nullopt},
        {{"-g"}, false, true, false, std::nullopt},
        {{"-g", "-o", "/home/u/receiver maps", "-w"}, false, true, true, "/home/u/receiver maps"},
        {{"-t/dev/ttyUSB0", "-o.", "-g"}, false, true, false, "."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Trevask20CommandLine cl = parseTrevask20CommandLine(c.args);
        EXPECT_EQ(cl.error, "");
        EXPECT_EQ(cl.listMaps, c.list);
        EXPECT_EQ(cl.download, c.download);
        EXPECT_EQ(cl.replaceFiles, c.replace);
        EXPECT_EQ(cl.outputPath, c.folder);
        EXPECT_FALSE(cl.fileMode);
        EXPECT_TRUE(cl.inputFiles.empty());
    }
}

TEST(Trevask20CommandLine, BlockSizesUpTo64K)
{
    for (int32_t size : {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536}) {
        const auto cl = parseTrevask20CommandLine({"-b" + std::to_string(size), "a.img"});
        EXPECT_EQ(cl.error, "");
        EXPECT_EQ(cl.requestedBlockSize, size);
    }
}

TEST(Trevask20CommandLine, HelpVersionAndNothing)
{
    EXPECT_TRUE(parseTrevask20CommandLine({}).noArguments);
    EXPECT_TRUE(parseTrevask20CommandLine({"--help"}).help);
    EXPECT_TRUE(parseTrevask20CommandLine({"--version"}).version);
    EXPECT_TRUE(namesUsbPort("USB"));
    EXPECT_TRUE(namesUsbPort("usb"));
    EXPECT_FALSE(namesUsbPort("/dev/ttyUSB0"));
}

}  // namespace
