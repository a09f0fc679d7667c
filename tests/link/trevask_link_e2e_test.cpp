// The built trevask against gpsim over a pseudo-terminal.
#include <gtest/gtest.h>

#include "tests/support/gpsim_process.h"
#include "tests/support/process_runner.h"

namespace {

using namespace std::chrono_literals;

ProcessResult trevask(std::vector<std::string> args, std::chrono::seconds timeout = 30s)
{
    args.insert(args.begin(), TREVASK_PATH);
    return runProcess(args, makeTempDir(), "", timeout);
}

// The lines of `output` in order, each expected one found after the last.
::testing::AssertionResult linesInOrder(const std::string& output, const std::vector<std::string>& lines)
{
    size_t at = 0;
    for (const std::string& line : lines) {
        const size_t found = output.find(line + "\n", at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "missing \"" << line << "\" after offset " << at << " in:\n"
                                                 << output;
        at = found + line.size() + 1;
    }
    return ::testing::AssertionSuccess();
}

// Shows the receiver's description and the packet trace of the handshake.
TEST(TrevaskAgainstGpsim, IdentifiesTheReceiverWithAVerboseTrace)
{
    GpsimProcess gpsim({"--description", "eTrex Vista  "});
    const ProcessResult run = trevask({gpsim.port(), "-v"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(linesInOrder(run.output, {"GPS Trevask & Keldrin version 17, trevask@example.org", "", "Abort",
                                          "got ACK for 0xa", "Send ID", "got ACK for 0xfe", "Detected: eTrex Vista",
                                          "GPS ID", "Aval Baud", "got ACK for 0xa"}));
    EXPECT_EQ(countOf(run.output, "Send ID\n"), 1u) << "the first product request was acknowledged";
    const std::string log = gpsim.log();
    EXPECT_NE(log.find("rx 0A 02 00 00"), std::string::npos);
    EXPECT_NE(log.find("rx FE 00 00"), std::string::npos);
    EXPECT_NE(log.find("rx 0A 02 39 00"), std::string::npos);
    EXPECT_EQ(countOf(log, "rx-bad"), 0u) << log;
}

// Shows that a speed given with -s skips the speed query and that a quiet
// run prints no trace.
TEST(TrevaskAgainstGpsim, AGivenSpeedSkipsTheQuery)
{
    GpsimProcess gpsim({});
    const ProcessResult run = trevask({gpsim.port(), "-s57600"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(linesInOrder(run.output, {"", "Detected: eTrex Legend Software Version 3.60"}));
    EXPECT_EQ(run.output.find("Abort"), std::string::npos);
    EXPECT_EQ(gpsim.log().find("rx 0A 02 39 00"), std::string::npos);
}

// Shows the second product request after the first was refused, and device
// text printed as it arrives.
TEST(TrevaskAgainstGpsim, RefusedProductRequestAndDeviceText)
{
    GpsimProcess gpsim({"--nak", "2", "--text", "Hello from the receiver"});
    const ProcessResult run = trevask({gpsim.port(), "-v"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(linesInOrder(
        run.output, {"Send ID", "ACK", "Send ID", "got ACK for 0xfe", "Detected: eTrex Legend Software Version 3.60"}));
    EXPECT_NE(run.output.find("Hello from the receiver\n"), std::string::npos) << run.output;
    EXPECT_NE(gpsim.log().find("rx FE 01 20"), std::string::npos);
}

// Shows that damaged frames are refused and sent again: the run still succeeds.
TEST(TrevaskAgainstGpsim, RecoversFromCorruptFramesAndNoise)
{
    for (const std::vector<std::string>& fault :
         {std::vector<std::string>{"--corrupt", "3"}, {"--noise", "1:7"}, {"--noise", "2"}}) {
        GpsimProcess gpsim(fault);
        const ProcessResult run = trevask({gpsim.port(), "-v"});
        EXPECT_EQ(run.exitCode, 0) << fault[0] << "\n" << run.output;
        EXPECT_TRUE(linesInOrder(run.output, {"NAK", "Detected: eTrex Legend Software Version 3.60"})) << fault[0];
        EXPECT_GE(countOf(gpsim.log(), "rx 15 02 FF 00"), 1u);
    }
}

// Shows the over-long frame message; the garbled reply is no answer, so the
// request is asked again once the line is quiet, and the receiver, which
// does answer, is identified.
TEST(TrevaskAgainstGpsim, AnOverlongFrameIsSaidAndTheRequestAskedAgain)
{
    GpsimProcess gpsim({"--overlong", "1"});
    const ProcessResult run = trevask({gpsim.port()});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(linesInOrder(
        run.output, {"GPS communication protocol error length:521", "Detected: eTrex Legend Software Version 3.60"}))
        << run.output;
    EXPECT_GE(countOf(gpsim.log(), "rx 0A 02 00 00"), 2u) << "the abort, asked again";
}

// Shows the abort sent four times to a silent receiver, then exit code 1.
TEST(TrevaskAgainstGpsim, ASilentReceiverEndsTheRunWithExitCode1)
{
    GpsimProcess gpsim({"--silent"});
    const ProcessResult run = trevask({gpsim.port(), "-v"}, 60s);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(
        linesInOrder(run.output, {"Abort", "Re-send", "Re-send", "Re-send", "Failure to communicate with GPS"}));
    EXPECT_EQ(countOf(run.output, "Re-send\n"), 3u);
    EXPECT_GT(run.seconds, 15.0) << "four silent intervals of more than four seconds";
    EXPECT_LT(run.seconds, 25.0);
    EXPECT_EQ(countOf(gpsim.log(), "rx 0A 02 00 00"), 4u);
}

// Shows exit code 1 for ports that do not exist, by path and by COM name.
TEST(TrevaskWithoutReceiver, AMissingPortEndsWithExitCode1)
{
    for (const char* port : {"/dev/ttyGPS_missing", "COM250"}) {
        const ProcessResult run = trevask({port, "-p"});
        EXPECT_EQ(run.exitCode, 1) << port;
        EXPECT_TRUE(linesInOrder(run.output, {"", "Could not open port - check if GPS is connected and turned on"}));
        EXPECT_EQ(run.output.find("press ENTER"), std::string::npos);
    }
}

// Shows that an erase in file mode has no port to write to: exit code 8.
TEST(TrevaskWithoutReceiver, EraseInFileModeIsAShortWrite)
{
    const ProcessResult run = trevask({"-l", "-e"});
    EXPECT_EQ(run.exitCode, 8) << run.output;
    EXPECT_TRUE(linesInOrder(run.output, {"Erasing map memory", "Wrong number of bytes written!"}));
}

// Shows that an error raised after a good handshake ends the run with 2.
TEST(TrevaskAgainstGpsim, AMapFileErrorAfterTheHandshakeEndsWithExitCode2)
{
    GpsimProcess gpsim({});
    const ProcessResult run = trevask({gpsim.port(), "/nonexistent/map.img"});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_TRUE(linesInOrder(run.output, {"Detected: eTrex Legend Software Version 3.60"}));
}

}  // namespace
