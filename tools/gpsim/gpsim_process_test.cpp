// gpsim as a process: the flash it keeps outlives it.
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <unistd.h>

#include "tests/support/gpsim_process.h"
#include "tests/support/process_runner.h"
#include "tools/gpsim/testing/image_builder.h"
#include "tools/gpsim/wire_codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A host on gpsim's port that speaks gpsim's own framing.
struct WireHost {
    // Opens the pseudo-terminal that gpsim names, with O_NOCTTY so that it does not become the
    // test's controlling terminal. A failed open leaves fd negative, which the tests check.
    explicit WireHost(const std::string& port) : fd(::open(port.c_str(), O_RDWR | O_NOCTTY)) {}
    ~WireHost()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // A short or failed write fails the test at once.
    void send(const wire::Packet& packet) const
    {
        const Bytes frame = wire::encode(packet);
        ASSERT_EQ(::write(fd, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }
    // Polls in 100 ms steps for up to 5 seconds and reads one byte at a time. Returning on the
    // first complete frame therefore leaves any later frame's bytes unread in the terminal for the
    // next call.
    std::optional<wire::Packet> receive()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            uint8_t b = 0;
            if (::read(fd, &b, 1) != 1)
                continue;
            if (auto frame = decoder.feed(b))
                return frame->packet;
        }
        return std::nullopt;
    }
    // The next packet, which must be `id`.
    Bytes expect(uint8_t id)
    {
        // On a timeout or a different id, the mismatch is reported and the data (or nothing) is
        // returned, so the test carries on.
        const auto packet = receive();
        EXPECT_TRUE(packet && packet->id == id) << "wanted " << int(id) << ", got " << (packet ? int(packet->id) : -1);
        return packet ? packet->data : Bytes{};
    }
    // Sends a packet and checks its acknowledgement.
    void exchange(const wire::Packet& packet)
    {
        send(packet);
        // The acknowledgement must carry the acknowledged id followed by a zero.
        EXPECT_EQ(expect(0x06), (Bytes{packet.id, 0x00}));
    }
    int fd;
    wire::Decoder decoder;
};

TEST(GpsimProcess, KeepsTheBurnedFlashInItsFileAndServesItAfterARestart)
{
    // This 700-byte subfile is later downloaded in three packets.
    const Bytes tre(700, 0x5A);
    const gpsim_testing::Image image = gpsim_testing::buildImage({{"63240001", "TRE", tre}});
    const std::string flashPath = makeTempDir() + "/flash.img";
    // The first process burns the image and exits; a second one with the same options must serve
    // the image from the file.
    const std::vector<std::string> options{"--flash", flashPath, "--erase-delay", "20", "--no-pacing"};
    {
        GpsimProcess gpsim(options);
        WireHost host(gpsim.port());
        ASSERT_GE(host.fd, 0);
        host.exchange({0x4B, {10, 0}});
        EXPECT_EQ(host.expect(0x4A), (Bytes{10, 0}));
        // The host acknowledges the 0x4A reply itself before going on.
        host.send({0x06, {0x4A, 0x00}});
        host.exchange({0x0A, {0x08, 0x00}});
        for (size_t at = 0; at < image.bytes.size(); at += 250) {
            const size_t n = std::min<size_t>(250, image.bytes.size() - at);
            // Each record carries its address in four bytes, lowest first, built from `at`. Only
            // the two low bytes are set, which holds while the image stays under 64 KB.
            wire::Packet record{0x24, {static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8), 0, 0}};
            record.data.insert(record.data.end(), image.bytes.begin() + static_cast<long>(at),
                               image.bytes.begin() + static_cast<long>(at + n));
            host.exchange(record);
        }
        host.exchange({0x2D, {10, 0}});
        host.exchange({0x0A, {0x3A, 0x00}});
        EXPECT_EQ(gpsim.stop(), 0);

        const std::string log = gpsim.log();
        for (const char* event : {"erase start region 10", "erase done region 10", "burn region 10"})
            EXPECT_NE(log.find(event), std::string::npos) << event << "\n" << log;
        // The save that follows loading at start-up logs nothing, so exactly two lines mean one
        // after the burn and one on exit.
        EXPECT_EQ(countOf(log, "flash saved "), 2u) << "after the burn and at the end\n" << log;
    }
    const std::string saved = readText(flashPath);
    // The saved file ends at the highest written byte, here the image's own end, and one range
    // covers all of it.
    EXPECT_EQ(Bytes(saved.begin(), saved.end()), image.bytes);
    EXPECT_EQ(readText(flashPath + ".ranges"), "0 " + std::to_string(image.bytes.size()) + "\n");

    GpsimProcess gpsim(options);
    WireHost host(gpsim.port());
    wire::Packet request{0x59, Bytes(19, 0)};
    request.data[4] = 10;
    const std::string name = "63240001.TRE";
    std::copy(name.begin(), name.end(), request.data.begin() + 6);
    host.exchange(request);
    const Bytes info = host.expect(0x5B);
    ASSERT_GE(info.size(), 2u);
    // The first two bytes, lowest first, give the packet count.
    EXPECT_EQ(info[0] | (info[1] << 8), 3);
    host.send({0x06, {0x5B, 0x00}});
    Bytes file;
    // Each data packet starts with its sequence number. The rest is appended to the file and
    // acknowledged before the next packet comes.
    for (uint8_t sequence = 0; sequence < 3; ++sequence) {
        const Bytes data = host.expect(0x5A);
        ASSERT_FALSE(data.empty());
        EXPECT_EQ(data[0], sequence);
        file.insert(file.end(), data.begin() + 1, data.end());
        host.send({0x06, {0x5A, 0x00}});
    }
    EXPECT_EQ(file, tre);
    EXPECT_NE(gpsim.log().find("file 63240001.TRE: 3 packets"), std::string::npos) << gpsim.log();
}

// A slow receiver behind a USB adapter: each frame of a reply starts a
// turnaround after the request or the frame before it, and the adapter hands
// the bytes on in one burst when its latency timer expires.
TEST(GpsimProcess, RepliesTakeTheTurnaroundAndComeInBursts)
{
    using namespace std::chrono;
    GpsimProcess gpsim({"--turnaround", "100", "--latency", "16"});
    WireHost host(gpsim.port());
    ASSERT_GE(host.fd, 0);
    const auto start = steady_clock::now();
    host.send({0xFE, {}});
    struct Seen {
        uint8_t id;
        milliseconds at;
    };
    std::vector<Seen> frames;
    // Reads are counted to tell whether the first frame arrived in a single read.
    size_t reads = 0;
    size_t readsForAck = 0;
    // Whole chunks are read, not single bytes, because the bursts are what is measured. The loop
    // stops at three frames or after 5 seconds.
    while (frames.size() < 3 && steady_clock::now() - start < seconds(5)) {
        pollfd p{host.fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        uint8_t chunk[256];
        const ssize_t n = ::read(host.fd, chunk, sizeof chunk);
        ++reads;
        for (ssize_t i = 0; i < n; ++i)
            if (auto frame = host.decoder.feed(chunk[i]))
                frames.push_back({frame->packet.id, duration_cast<milliseconds>(steady_clock::now() - start)});
        // Records how many reads it took to complete the first frame; 1 means the whole
        // acknowledgement came in the first read.
        if (frames.size() == 1 && readsForAck == 0)
            readsForAck = reads;
    }
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].id, 0x06);
    EXPECT_EQ(frames[1].id, 0xFF);
    EXPECT_EQ(frames[2].id, 0xFD);
    // The request's 7 bytes and the acknowledgement's 8 take 7 and 8 ms at
    // 9600; the adapter holds what it gets for 16 ms.
    EXPECT_GE(frames[0].at, milliseconds(100 + 7 + 16));
    EXPECT_EQ(readsForAck, 1u) << "the acknowledgement came in one burst";
    // Each later frame waits its own turnaround after the one before it.
    EXPECT_GE(frames[1].at - frames[0].at, milliseconds(100));
    EXPECT_GE(frames[2].at - frames[1].at, milliseconds(100));
    // The upper bound makes a reply that is far too slow still fail.
    EXPECT_LT(frames[2].at, milliseconds(1500));
}

TEST(GpsimProcess, AFlashFileItCannotUseEndsItWithAMessage)
{
    const std::string dir = makeTempDir();
    // big.img exceeds the 4096-byte memory given to its case, and ranges.img has a ranges line
    // that is not a number. The third path lies in a directory that does not exist: loading finds
    // no file, but the save gpsim makes right after loading fails.
    std::ofstream(dir + "/big.img") << std::string(5000, 'x');
    std::ofstream(dir + "/ranges.img") << std::string(100, 'x');
    std::ofstream(dir + "/ranges.img.ranges") << "0 100\nten 5\n";
    const std::vector<std::vector<std::string>> cases = {
        {"--flash", dir + "/big.img", "--memory", "4096"},
        {"--flash", dir + "/ranges.img"},
        {"--flash", dir + "/no/such/dir/flash.img"},
    };
    for (const auto& options : cases) {
        std::vector<std::string> argv{GPSIM_PATH};
        argv.insert(argv.end(), options.begin(), options.end());
        const ProcessResult run = runProcess(argv, dir, "", std::chrono::seconds(20));
        // Every case is refused at start-up with the same exit code as a bad argument.
        EXPECT_EQ(run.exitCode, 2) << options[1] << "\n" << run.output;
        EXPECT_NE(run.output.find("gpsim: --flash: "), std::string::npos) << run.output;
    }
}

}  // namespace
