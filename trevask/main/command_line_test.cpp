#include <gtest/gtest.h>

#include "trevask/main/command_line.h"

namespace {
CommandLine parse(std::vector<std::string> args)
{
    return parseCommandLine(args);
}
}  // namespace

TEST(CommandLine, PortComesFirstUnlessFileModeCameBefore)
{
    CommandLine cl = parse({"COM1", "a.img", "b.img"});
    EXPECT_EQ(cl.portName, "COM1");
    EXPECT_EQ(cl.inputFiles, (std::vector<std::string>{"a.img", "b.img"}));
    EXPECT_FALSE(cl.fileMode);

    cl = parse({"-l", "a.img", "b.img"});
    EXPECT_EQ(cl.portName, "");
    EXPECT_TRUE(cl.fileMode);
    EXPECT_EQ(cl.inputFiles, (std::vector<std::string>{"a.img", "b.img"}));

    cl = parse({"a.img", "-l", "b.img"});
    EXPECT_EQ(cl.portName, "a.img");
    EXPECT_EQ(cl.inputFiles, (std::vector<std::string>{"b.img"}));

    // An empty argument leaves the port name empty for the next one.
    cl = parse({"", "COM2", "c.img"});
    EXPECT_EQ(cl.portName, "COM2");
    EXPECT_EQ(cl.inputFiles, (std::vector<std::string>{"c.img"}));

    EXPECT_TRUE(parse({}).noArguments);
    EXPECT_FALSE(parse({"-v"}).noArguments);
}

TEST(CommandLine, OptionsAreChosenByTheirSecondCharacterAlone)
{
    CommandLine cl = parse({"-erase", "-list", "-vv", "-q", "-ep", "-x", "-pause", "-g"});
    EXPECT_TRUE(cl.erase);
    EXPECT_TRUE(cl.fileMode);
    EXPECT_TRUE(cl.verbose);
    EXPECT_TRUE(cl.noProductList);
    EXPECT_TRUE(cl.pause);
    EXPECT_TRUE(cl.download);

    cl = parse({"-ep"});
    EXPECT_TRUE(cl.erase);
    EXPECT_FALSE(cl.pause) << "letters are not combined";
    cl = parse({"-", "-q"});
    EXPECT_FALSE(cl.erase || cl.download || cl.fileMode || cl.pause || cl.verbose || cl.noProductList);
}

TEST(CommandLine, ValuesAreReadFromTheOptionsOwnCharacters)
{
    struct Case {
        std::vector<std::string> args;
        int32_t speed;
        int32_t blockSize;
    } cases[] = {
        {{"-s57600", "-b512"}, 57600, 512},
        {{"-s", "-b"}, 0, 0},
        {{"-b4096"}, 0, 0},
        {{"-b1024"}, 0, 1024},
        {{"-b2048x"}, 0, 2048},
        {{"-b 512"}, 0, 512},
        {{"-sfast"}, 0, 0},
        {{"-s-9600"}, -9600, 0},
        {{"-s99999999999999999999"}, 2147483647, 0},
        // Only the first 25 characters after the letter count.
        {{"-s" + std::string(24, '0') + "12"}, 1, 0},
    };
    for (const Case& c : cases) {
        const CommandLine cl = parse(c.args);
        EXPECT_EQ(cl.requestedSpeed, c.speed) << c.args[0];
        EXPECT_EQ(cl.requestedBlockSize, c.blockSize) << c.args[0];
    }
}

TEST(CommandLine, TextsAreCutToTheirLimits)
{
    EXPECT_EQ(parse({}).mapSetName, "MAP SET NAME");
    EXPECT_EQ(parse({"-mMy Alps"}).mapSetName, "My Alps");
    EXPECT_EQ(parse({"-m" + std::string(45, 'N')}).mapSetName, std::string(40, 'N'));
    EXPECT_EQ(parse({"-m"}).mapSetName, "");
    const CommandLine cl = parse({"-l", std::string(300, 'f')});
    EXPECT_EQ(cl.inputFiles.at(0), std::string(255, 'f'));
}
