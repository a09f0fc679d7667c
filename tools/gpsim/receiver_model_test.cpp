/*
 * Drives SimulatedReceiver the way a host would and checks what comes back: ModelRig hands encoded
 * packets to receive() at a chosen host speed and time, then takes the due transmissions and
 * decodes them with a decoder of its own. The first group covers identification, command replies,
 * line speed switching, refusals, injected faults and the log. The second group covers the map
 * memory: erase, map data records, burn and file downloads served from an image that MapsRig
 * writes into the flash before each test.
 */
#include <gtest/gtest.h>

#include "tools/gpsim/receiver_model.h"
#include "tools/gpsim/testing/image_builder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Drives the model as a host would and decodes what it sends back.
struct ModelRig {
    // The log callback captures `this` and appends to `log`, which is declared before `model`, so
    // it already exists by the time the model can first log.
    explicit ModelRig(ReceiverConfig config = {}, FaultPlan faults = {})
        : model(std::move(config), faults, [this](const std::string& line) { log.push_back(line); })
    {}

    std::vector<wire::Frame> exchange(const wire::Packet& packet, uint32_t hostSpeed = 9600)
    {
        // The whole encoded frame goes to the model in one receive() call, at the rig's current
        // time.
        return exchangeRaw(wire::encode(packet), hostSpeed);
    }
    std::vector<wire::Frame> exchangeRaw(const Bytes& bytes, uint32_t hostSpeed = 9600)
    {
        // Time does not move here, so only what is due at `now` comes back; anything the model
        // schedules later, such as an erase completion, waits for advance().
        model.receive(bytes.data(), bytes.size(), hostSpeed, now);
        return collect();
    }
    // Time passes without the host saying anything.
    std::vector<wire::Frame> advance(uint64_t ms)
    {
        now += ms;
        // tick() runs before collecting, so a speed fallback or a delayed answer that falls due at
        // the new time is applied first.
        model.tick(now);
        return collect();
    }
    std::vector<wire::Frame> collect()
    {
        std::vector<wire::Frame> frames;
        // Every transmission's speed and raw bytes are kept for the tests. The frames are decoded
        // whatever speed they went out at, so tests that care about speed check `speeds` instead.
        for (const Transmission& t : model.takeDue(now)) {
            speeds.push_back(t.lineSpeed);
            raw.insert(raw.end(), t.bytes.begin(), t.bytes.end());
            // The host decoder persists across calls, so a frame split over several transmissions
            // still decodes once its last byte arrives.
            for (uint8_t b : t.bytes)
                if (auto f = hostDecoder.feed(b))
                    frames.push_back(*f);
        }
        return frames;
    }
    static std::vector<uint8_t> ids(const std::vector<wire::Frame>& frames)
    {
        std::vector<uint8_t> result;
        for (const auto& f : frames)
            result.push_back(f.packet.id);
        return result;
    }
    // Substring match over every logged line, so a test can look for a fragment without knowing
    // the whole line.
    bool logged(const std::string& text) const
    {
        for (const auto& line : log)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Each exchange happens at this time; only advance() moves it forward.
    uint64_t now = 1000;
    std::vector<std::string> log;
    SimulatedReceiver model;
    wire::Decoder hostDecoder;
    std::vector<uint32_t> speeds;
    Bytes raw;
};

// The product request: id 0xFE with a single data byte 0.
const wire::Packet productRequest{0xFE, {0x00}};
// A command packet, id 0x0A, carrying the command number as 16 bits little-endian, so the high
// byte is always 0.
wire::Packet command(uint8_t number)
{
    return {0x0A, {number, 0x00}};
}

// The expected order is ACK (echoing 0xFE), product data 0xFF, then capabilities 0xFD. The
// description starts at byte 4 of the product data, so "Test Receiver" takes bytes 4 to 16 and a 0
// ends it at byte 17. Capabilities come in 3-byte entries, and A900 is 'A' followed by 900 =
// 0x0384 little-endian, that is 0x84 then 0x03.
TEST(SimulatedReceiver, AnswersTheProductRequestWithDataAndCapabilities)
{
    for (bool mapSupport : {true, false}) {
        ReceiverConfig config;
        config.description = "Test Receiver";
        config.mapSupport = mapSupport;
        ModelRig rig(config);
        const auto frames = rig.exchange(productRequest);
        ASSERT_EQ(ModelRig::ids(frames), (Bytes{0x06, 0xFF, 0xFD}));
        EXPECT_EQ(frames[0].packet.data, (Bytes{0xFE, 0x00}));
        const Bytes& product = frames[1].packet.data;
        EXPECT_EQ(std::string(product.begin() + 4, product.begin() + 17), "Test Receiver");
        EXPECT_EQ(product[17], 0);
        const Bytes& caps = frames[2].packet.data;
        ASSERT_EQ(caps.size() % 3, 0u);
        bool a900 = false;
        for (size_t i = 0; i < caps.size(); i += 3)
            a900 |= caps[i] == 'A' && caps[i + 1] == 0x84 && caps[i + 2] == 0x03;
        EXPECT_EQ(a900, mapSupport);
    }
}

// Without capabilities the device text 0x6D takes the third place, its text followed by zeros.
// With the speed query off, command 0x39 gets nothing but its ACK.
TEST(SimulatedReceiver, OptionalRepliesCanBeLeftOut)
{
    ReceiverConfig config;
    config.sendCapabilities = false;
    config.answerSpeedQuery = false;
    config.deviceText = "Hello";
    ModelRig rig(config);
    const auto identify = rig.exchange(productRequest);
    ASSERT_EQ(ModelRig::ids(identify), (Bytes{0x06, 0xFF, 0x6D}));
    EXPECT_EQ(identify[2].packet.data, (Bytes{'H', 'e', 'l', 'l', 'o', 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ModelRig::ids(rig.exchange(command(0x39))), (Bytes{0x06}));
}

// The memory figures 0x5F are region 7 and maxMaps 16, each as 16 bits, then the free memory
// 0x00600000 as 4 bytes little-endian (00 00 60 00). The speed list is 4 bytes per speed: 57600 =
// 0xE100 becomes 00 E1 00 00 and 9600 = 0x2580 becomes 80 25 00 00. The default unit id 3456789012
// = 0xCE0A6A14 goes out as 14 6A 0A CE.
TEST(SimulatedReceiver, CommandReplies)
{
    ReceiverConfig config;
    config.memoryRegion = 7;
    config.maxMaps = 16;
    config.availableMemory = 0x00600000;
    config.offeredSpeeds = {57600, 9600};
    ModelRig rig(config);
    const auto memory = rig.exchange(command(0x3F));
    ASSERT_EQ(ModelRig::ids(memory), (Bytes{0x06, 0x5F}));
    EXPECT_EQ(memory[1].packet.data, (Bytes{7, 0, 16, 0, 0x00, 0x00, 0x60, 0x00}));
    config.sendMemoryFigures = false;
    ModelRig withheld(config);
    EXPECT_EQ(ModelRig::ids(withheld.exchange(command(0x3F))), (Bytes{0x06})) << "figures withheld";
    // With the figures withheld nothing follows later either, even after ten seconds.
    EXPECT_TRUE(withheld.advance(10'000).empty());
    EXPECT_EQ(ModelRig::ids(withheld.exchange(command(0x39))), (Bytes{0x06, 0xFC})) << "other commands answered";
    const auto speeds = rig.exchange(command(0x39));
    ASSERT_EQ(ModelRig::ids(speeds), (Bytes{0x06, 0xFC}));
    EXPECT_EQ(speeds[1].packet.data, (Bytes{0x00, 0xE1, 0x00, 0x00, 0x80, 0x25, 0x00, 0x00}));
    EXPECT_EQ(ModelRig::ids(rig.exchange(command(0x05))), (Bytes{0x06, 0x0E}));
    const auto unit = rig.exchange(command(0x0E));
    ASSERT_EQ(ModelRig::ids(unit), (Bytes{0x06, 0x26}));
    EXPECT_EQ(unit[1].packet.data, (Bytes{0x14, 0x6A, 0x0A, 0xCE}));
    EXPECT_EQ(ModelRig::ids(rig.exchange(command(0x00))), (Bytes{0x06}));
    const auto waypoints = rig.exchange(command(0x07));
    ASSERT_EQ(ModelRig::ids(waypoints), (Bytes{0x06, 0x1B, 0x0C}));
    EXPECT_EQ(waypoints[1].packet.data, (Bytes{0, 0}));
    EXPECT_EQ(ModelRig::ids(rig.exchange({0x77, {1, 2}})), (Bytes{0x06})) << "unknown packets are acknowledged";
}

TEST(SimulatedReceiver, SpeedSwitchNeedsThePollAtTheNewSpeed)
{
    ModelRig rig;
    // 115200 = 0x0001C200 as 4 bytes little-endian. The 0x31 reply echoes the speed taken.
    const auto reply = rig.exchange({0x30, {0x00, 0xC2, 0x01, 0x00}});
    ASSERT_EQ(ModelRig::ids(reply), (Bytes{0x06, 0x31}));
    EXPECT_EQ(reply[1].packet.data, (Bytes{0x00, 0xC2, 0x01, 0x00}));
    EXPECT_EQ(rig.speeds, (std::vector<uint32_t>{9600, 9600})) << "the reply still goes out at the old speed";
    EXPECT_EQ(rig.model.lineSpeed(), 115200u);

    // Right after the switch the receiver listens at 115200, so a frame sent at 9600 is logged as
    // garbled and dropped without any answer.
    EXPECT_TRUE(rig.exchange(command(0x3A), 9600).empty()) << "a host still at 9600 is not understood";
    EXPECT_TRUE(rig.logged("garbled"));
    EXPECT_EQ(ModelRig::ids(rig.exchange(command(0x3A), 115200)), (Bytes{0x06}));
    // The poll at the new speed confirmed the switch, so five seconds later no fallback happens.
    rig.model.tick(rig.now + 5000);
    EXPECT_EQ(rig.model.lineSpeed(), 115200u) << "confirmed by the poll";
}

TEST(SimulatedReceiver, ARefusalAfterASwitchRepeatsTheLastFrameNotTheSpeedReply)
{
    ModelRig rig;
    rig.exchange({0x30, {0x00, 0xE1, 0x00, 0x00}});
    // The receiver already listens at 57600, so this acknowledgement is at the wrong speed.
    // Whatever becomes of it, the refusal that follows the poll must bring back the poll's ACK and
    // not the 0x31 reply.
    rig.exchange({0x06, {0x31, 0x00}}, 9600);  // the host's acknowledgement, still at the old speed
    EXPECT_EQ(ModelRig::ids(rig.exchange(command(0x3A), 57600)), (Bytes{0x06}));
    const auto again = rig.exchange({0x15, {0xFF, 0x00}}, 57600);
    ASSERT_EQ(ModelRig::ids(again), (Bytes{0x06}));
    EXPECT_EQ(again[0].packet.data, (Bytes{0x0A, 0x00}));
}

TEST(SimulatedReceiver, AnUnconfirmedSwitchFallsBackAfterTwoSeconds)
{
    ModelRig rig;
    rig.exchange({0x30, {0x00, 0xE1, 0x00, 0x00}});
    EXPECT_EQ(rig.model.lineSpeed(), 57600u);
    // The fallback happens once pollWindowMs (2000) has passed since the switch: 1999 ms keeps
    // 57600 and 2000 ms returns to 9600.
    rig.model.tick(rig.now + 1999);
    EXPECT_EQ(rig.model.lineSpeed(), 57600u);
    rig.model.tick(rig.now + 2000);
    EXPECT_EQ(rig.model.lineSpeed(), 9600u);
}

TEST(SimulatedReceiver, ANonStandardSpeedIsAnsweredWithTheCurrentOne)
{
    ModelRig rig;
    // 100000 is not among the offered speeds, so the reply carries the current 9600 (80 25 00 00)
    // and the line speed stays unchanged.
    const auto reply = rig.exchange({0x30, {0xA0, 0x86, 0x01, 0x00}});  // 100000
    ASSERT_EQ(ModelRig::ids(reply), (Bytes{0x06, 0x31}));
    EXPECT_EQ(reply[1].packet.data, (Bytes{0x80, 0x25, 0x00, 0x00}));
    EXPECT_EQ(rig.model.lineSpeed(), 9600u);
}

TEST(SimulatedReceiver, BadFramesAreRefusedAndRefusalsResendTheOldestPacket)
{
    ModelRig rig;
    // A frame built with encode's second argument set is refused with a NAK (0x15) and not
    // handled.
    EXPECT_EQ(ModelRig::ids(rig.exchangeRaw(wire::encode(command(0x3F), 1))), (Bytes{0x15}));
    rig.exchange(productRequest);  // ACK, FF, FD
    // After the product request both 0xFF and 0xFD wait for acknowledgement, and successive
    // refusals bring them back in turn: FF, then FD. Once FD is acknowledged, FF is the only one
    // left.
    EXPECT_EQ(ModelRig::ids(rig.exchange({0x15, {0xFF, 0x00}})), (Bytes{0xFF}));
    EXPECT_EQ(ModelRig::ids(rig.exchange({0x15, {0xFF, 0x00}})), (Bytes{0xFD}));
    rig.exchange({0x06, {0xFD, 0x00}});
    EXPECT_EQ(ModelRig::ids(rig.exchange({0x15, {0xFF, 0x00}})), (Bytes{0xFF})) << "FD was acknowledged";
    rig.exchange({0x06, {0xFF, 0x00}});
    // With nothing left unacknowledged, a refusal repeats the last frame sent, here 0xFF.
    EXPECT_EQ(ModelRig::ids(rig.exchange({0x15, {0xFF, 0x00}})), (Bytes{0xFF})) << "the last frame sent";
    rig.exchange({0x06, {0xFF, 0x00}});
    EXPECT_EQ(ModelRig::ids(rig.exchange(command(0x00))), (Bytes{0x06}));
    const auto again = rig.exchange({0x15, {0xFF, 0x00}});
    // An acknowledgement is never tracked as unacknowledged, but as the last frame sent it is
    // still what a refusal repeats; its data 0A 00 shows it is the ACK of the command.
    ASSERT_EQ(ModelRig::ids(again), (Bytes{0x06})) << "a refused acknowledgement goes out again";
    EXPECT_EQ(again[0].packet.data, (Bytes{0x0A, 0x00}));
}

TEST(SimulatedReceiver, ARefusalBeforeAnythingWasSentIsIgnored)
{
    ModelRig rig;
    // With no frame sent yet there is nothing to repeat, and no NAK is sent back either.
    EXPECT_TRUE(rig.exchange({0x15, {0xFF, 0x00}}).empty());
}

TEST(SimulatedReceiver, SizeByteMismatchesAreRefusedOnlyWhenStrict)
{
    // The bytes are DLE 0x10, id FE, size 00, data 00, checksum 02, DLE 10 and ETX 03. The
    // checksum makes FE + 00 + 00 + 02 = 0x100, zero modulo 256, so only the size byte disagrees
    // with the single data byte.
    const Bytes request{0x10, 0xFE, 0x00, 0x00, 0x02, 0x10, 0x03};  // size 0, one data byte
    ModelRig lenient;
    EXPECT_EQ(ModelRig::ids(lenient.exchangeRaw(request)), (Bytes{0x06, 0xFF, 0xFD}));
    ReceiverConfig config;
    config.strictSize = true;
    ModelRig strict(config);
    EXPECT_EQ(ModelRig::ids(strict.exchangeRaw(request)), (Bytes{0x15}));
}

TEST(SimulatedReceiver, InjectedFaults)
{
    {
        FaultPlan f;
        // Host packets are counted from 1 and repeats count too: the second packet is refused,
        // while the third, the same request sent again, gets the full answer.
        f.nakPacket = 2;
        ModelRig rig({}, f);
        EXPECT_EQ(ModelRig::ids(rig.exchange(command(0x00))), (Bytes{0x06}));
        EXPECT_EQ(ModelRig::ids(rig.exchange(productRequest)), (Bytes{0x15}));
        EXPECT_EQ(ModelRig::ids(rig.exchange(productRequest)), (Bytes{0x06, 0xFF, 0xFD}));
    }
    {
        FaultPlan f;
        // Frames sent are counted across ACKs and data alike, so the second of the three frames,
        // product data 0xFF, is the bad one.
        f.corruptFrame = 2;
        ModelRig rig({}, f);
        const auto frames = rig.exchange(productRequest);
        ASSERT_EQ(frames.size(), 3u);
        EXPECT_TRUE(frames[0].good);
        EXPECT_FALSE(frames[1].good);
        EXPECT_TRUE(frames[2].good);
    }
    {
        FaultPlan f;
        f.noiseBeforeFrame = 1;
        f.noiseBytes = 7;
        ModelRig rig({}, f);
        rig.exchange(command(0x00));
        // 7 noise bytes, then the 8-byte ACK frame: DLE, 06, size 02, 0A, 00, checksum, DLE, ETX.
        EXPECT_EQ(rig.raw.size(), 7u + 8u);
        EXPECT_EQ(rig.raw[0], 0x55);
    }
    {
        FaultPlan f;
        f.overlongBeforeFrame = 1;
        ModelRig rig({}, f);
        const auto frames = rig.exchange(command(0x00));
        // The overlong frame alone puts over 600 bytes on the line, and the host decoder must
        // still find the real ACK after it.
        EXPECT_GT(rig.raw.size(), 600u);
        EXPECT_EQ(ModelRig::ids(frames), (Bytes{0x06})) << "the real frame still follows";
    }
    {
        FaultPlan f;
        f.silent = true;
        ModelRig rig({}, f);
        // A silent receiver answers nothing, not even a NAK for a bad frame, yet it still logs
        // what it received.
        EXPECT_TRUE(rig.exchange(command(0x00)).empty());
        EXPECT_TRUE(rig.exchangeRaw(wire::encode(command(0x00), 1)).empty());
        EXPECT_TRUE(rig.logged("rx 0A 02 00 00"));
    }
    {
        FaultPlan f;
        // silentAfter counts answered packets: the first is answered and everything after it is
        // ignored.
        f.silentAfter = 1;
        ModelRig rig({}, f);
        EXPECT_EQ(ModelRig::ids(rig.exchange(command(0x00))), (Bytes{0x06}));
        EXPECT_TRUE(rig.exchange(productRequest).empty());
    }
}

TEST(SimulatedReceiver, TheLogRecordsBothDirections)
{
    ModelRig rig;
    rig.exchange(command(0x00));
    // One "rx" and one "tx" line, each as id, size byte and data bytes in hex, without the
    // checksum or framing bytes.
    ASSERT_EQ(rig.log.size(), 2u);
    EXPECT_EQ(rig.log[0], "rx 0A 02 00 00");
    EXPECT_EQ(rig.log[1], "tx 06 02 0A 00");
}

TEST(SimulatedReceiver, ANewHostStartsAt9600)
{
    ModelRig rig;
    rig.exchange({0x30, {0x00, 0xC2, 0x01, 0x00}});
    rig.exchange(command(0x3A), 115200);
    // Even after a confirmed switch to 115200, a host closing its port puts the line back at 9600.
    rig.model.hostGone();
    EXPECT_EQ(rig.model.lineSpeed(), 9600u);
}

// Map memory: erase, map data records, burn and file download.

using gpsim_testing::buildImage;
using gpsim_testing::ImageFile;

// An ACK naming the packet id acknowledged, followed by a 0 byte.
const wire::Packet ack(uint8_t id)
{
    return {0x06, {id, 0x00}};
}
const wire::Packet nak{0x15, {0xFF, 0x00}};

// A map data record, id 0x24: a 4-byte little-endian address, then the bytes to write. For example
// 0x10000 gives 00 00 01 00.
wire::Packet mapData(uint32_t address, const Bytes& bytes)
{
    wire::Packet p{0x24,
                   {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                    static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 24)}};
    p.data.insert(p.data.end(), bytes.begin(), bytes.end());
    return p;
}

// A file request, id 0x59, of 19 bytes: four zeros, the region as 16 bits little-endian at bytes 4
// and 5, then the name from byte 6, ended by the zeros after it. An empty name leaves that part
// all zeros and asks for the directory.
wire::Packet getFile(const std::string& name, uint16_t region = 10)
{
    wire::Packet p{0x59, Bytes(19, 0)};
    p.data[4] = static_cast<uint8_t>(region);
    p.data[5] = static_cast<uint8_t>(region >> 8);
    std::copy(name.begin(), name.end(), p.data.begin() + 6);
    return p;
}

// Bytes that depend on both the seed and the index, so two patterns with different seeds differ
// and misplaced bytes show up in comparisons.
Bytes pattern(size_t size, uint8_t seed)
{
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(seed + i * 13 + i / 253);
    return bytes;
}

TEST(ReceiverMaps, EraseEmptiesTheFlashAndReportsDoneAfterTheDelay)
{
    ReceiverConfig config;
    config.eraseDelayMs = 800;
    ModelRig rig(config);
    // A record written before the erase, so the test can see the erase wipe it.
    EXPECT_EQ(ModelRig::ids(rig.exchange(mapData(0, pattern(100, 1)))), (Bytes{0x06}));

    // The flash is emptied as soon as the erase request is handled: it reads back as 0xFF and no
    // written ranges are left. Only the completion packet waits for eraseDelayMs.
    EXPECT_EQ(ModelRig::ids(rig.exchange({0x4B, {10, 0}})), (Bytes{0x06}));
    EXPECT_EQ(rig.model.flash().read(0, 100), Bytes(100, 0xFF));
    EXPECT_TRUE(rig.model.flash().writtenRanges().empty());
    EXPECT_EQ(rig.model.nextEventMs(), rig.now + 800);
    EXPECT_EQ(ModelRig::ids(rig.exchange(command(0x00))), (Bytes{0x06})) << "answers while erasing";
    EXPECT_TRUE(rig.advance(799).empty());
    // The completion 0x4A carries the erased region, here 10 0, and comes exactly 800 ms after the
    // request.
    const auto done = rig.advance(1);
    ASSERT_EQ(ModelRig::ids(done), (Bytes{0x4A}));
    EXPECT_EQ(done[0].packet.data, (Bytes{10, 0}));
    // The completion is tracked like any data packet, so a refusal before its acknowledgement
    // brings it back.
    EXPECT_EQ(ModelRig::ids(rig.exchange({0x15, {0xFF, 0x00}})), (Bytes{0x4A})) << "kept until acknowledged";
    EXPECT_TRUE(rig.logged("erase start region 10"));
    EXPECT_TRUE(rig.logged("erase done region 10"));
    EXPECT_EQ(ModelRig::ids(rig.exchange(command(0x08))), (Bytes{0x06}));
}

TEST(ReceiverMaps, EraseFaults)
{
    {
        FaultPlan f;
        // With eraseAnswerId set, the completion goes out after the default 1500 ms delay under id
        // 0x15 instead of 0x4A, still carrying the region, and the flash is left as it was.
        f.eraseAnswerId = 0x15;
        ModelRig rig({}, f);
        rig.exchange(mapData(0, pattern(100, 1)));
        EXPECT_EQ(ModelRig::ids(rig.exchange({0x4B, {10, 0}})), (Bytes{0x06}));
        const auto answer = rig.advance(1500);
        ASSERT_EQ(ModelRig::ids(answer), (Bytes{0x15}));
        EXPECT_EQ(answer[0].packet.data, (Bytes{10, 0}));
        EXPECT_EQ(rig.model.flash().read(0, 100), pattern(100, 1)) << "not erased";
    }
    {
        FaultPlan f;
        f.eraseSilent = true;
        ModelRig rig({}, f);
        rig.exchange(mapData(0, pattern(100, 1)));
        EXPECT_EQ(ModelRig::ids(rig.exchange({0x4B, {10, 0}})), (Bytes{0x06}));
        // With eraseSilent no completion ever comes, yet the erase itself still happens.
        EXPECT_TRUE(rig.advance(60'000).empty());
        EXPECT_EQ(rig.model.flash().read(0, 100), Bytes(100, 0xFF)) << "erased all the same";
    }
}

TEST(ReceiverMaps, MapDataRecordsAreWrittenIntoTheFlash)
{
    ReceiverConfig config;
    // A flash of 1 MiB, so the records below can reach past its end.
    config.availableMemory = 1 << 20;
    ModelRig rig(config);
    const Bytes first = pattern(250, 1);
    const Bytes second = pattern(250, 2);
    EXPECT_EQ(ModelRig::ids(rig.exchange(mapData(0, first))), (Bytes{0x06}));
    EXPECT_EQ(ModelRig::ids(rig.exchange(mapData(250, second))), (Bytes{0x06}));
    EXPECT_EQ(ModelRig::ids(rig.exchange(mapData(0x10000, first))), (Bytes{0x06}));
    EXPECT_EQ(rig.model.flash().read(250, 250), second);
    // The two adjacent records [0,250) and [250,500) are reported as one range {0, 500}; the
    // record at 0x10000 stays separate.
    EXPECT_EQ(rig.model.flash().writtenRanges(), (std::vector<FlashMemory::Range>{{0, 500}, {0x10000, 250}}));

    struct Bad {
        const char* what;
        wire::Packet packet;
    };
    // Failures: (1 << 20) - 248 plus 250 bytes ends 2 bytes past the flash, 0xFFFFFF00 starts
    // beyond it, and 2 data bytes are too short for a 4-byte address.
    const Bad bad[] = {
        {"reaching beyond the end", mapData((1 << 20) - 248, first)},
        {"starting beyond the end", mapData(0xFFFFFF00u, first)},
        {"no address", {0x24, {0x00, 0x00}}},
    };
    for (const Bad& b : bad) {
        rig.log.clear();
        EXPECT_EQ(ModelRig::ids(rig.exchange(b.packet)), (Bytes{0x15})) << b.what;
        EXPECT_TRUE(rig.logged("record refused")) << b.what;
    }
    EXPECT_EQ(rig.model.flash().writtenRanges().size(), 2u) << "nothing of the refused records written";
}

// The free memory reported and the flash's size are separate figures when
// flashSize is set: records beyond the free figure still land in the flash.
TEST(ReceiverMaps, AFlashLargerThanTheFreeMemoryTakesRecordsBeyondIt)
{
    // The free figure reported is 1000 bytes while the flash is 1 MiB, so a record at 0x10000 lies
    // beyond the free figure but inside the flash.
    ReceiverConfig config;
    config.availableMemory = 1000;
    config.flashSize = 1 << 20;
    ModelRig rig(config);
    EXPECT_EQ(rig.model.flash().size(), 1u << 20);
    EXPECT_EQ(ModelRig::ids(rig.exchange(mapData(0x10000, pattern(250, 1)))), (Bytes{0x06}));
    EXPECT_EQ(rig.model.flash().read(0x10000, 250), pattern(250, 1));
    const auto memory = rig.exchange({0x0A, {0x3F, 0x00}});
    ASSERT_EQ(ModelRig::ids(memory), (Bytes{0x06, 0x5F}));
    const Bytes& figures = memory[1].packet.data;
    ASSERT_GE(figures.size(), 8u);
    // Bytes 4 to 7 of the figures, read as 32 bits little-endian, are the free memory.
    EXPECT_EQ(figures[4] | (figures[5] << 8) | (figures[6] << 16) | (figures[7] << 24), 1000) << "the free figure";

    EXPECT_EQ(ModelRig(ReceiverConfig{}).model.flash().size(), ReceiverConfig{}.availableMemory)
        << "without it, the flash is the free memory";
}

TEST(ReceiverMaps, RefusedRecordsAreCountedAmongMapDataPacketsWithRepeats)
{
    struct Case {
        int first;
        int times;
        Bytes replies;  // to records 1, 2, 3 each sent again until taken
    };
    // Only map data packets count, repeats included. Take {2, 2}: packet 1 (record 1) is taken,
    // packets 2 and 3 (record 2) are refused, packet 4 (record 2 again) and packet 5 (record 3)
    // are taken, giving 06 15 15 06 06. With {4, 1} only three packets are sent, so none is
    // refused.
    const Case cases[] = {
        {2, 1, {0x06, 0x15, 0x06, 0x06}},
        {2, 2, {0x06, 0x15, 0x15, 0x06, 0x06}},
        {1, 3, {0x15, 0x15, 0x15, 0x06, 0x06, 0x06}},
        {4, 1, {0x06, 0x06, 0x06}},
    };
    for (const Case& c : cases) {
        FaultPlan f;
        f.refuseRecord = c.first;
        f.refuseRecordTimes = c.times;
        ModelRig rig({}, f);
        rig.exchange(command(0x3F));  // other packets do not count
        Bytes replies;
        for (uint32_t record = 0; record < 3; ++record) {
            // Each record is sent again, up to ten times, until it is acknowledged.
            for (int tries = 0; tries < 10; ++tries) {
                const auto frames = rig.exchange(mapData(record * 100, pattern(100, static_cast<uint8_t>(record))));
                replies.push_back(frames.at(0).packet.id);
                if (replies.back() == 0x06)
                    break;
                EXPECT_EQ(rig.model.flash().read(record * 100, 100), Bytes(100, 0xFF)) << "not written when refused";
            }
        }
        EXPECT_EQ(replies, c.replies) << c.first << ":" << c.times;
        // The third record (record 2, at address 200) has to arrive even when earlier ones were
        // refused.
        EXPECT_EQ(rig.model.flash().read(200, 100), pattern(100, 2));
    }
}

TEST(ReceiverMaps, BurnGoesBackTo9600AndKeepsTheMaps)
{
    for (bool refuse : {false, true}) {
        FaultPlan f;
        f.refuseBurn = refuse;
        ModelRig rig({}, f);
        int burns = 0;
        rig.model.onBurn([&burns] { ++burns; });
        // The switch to 115200 is confirmed by a poll first, so the burn is asked for at the
        // raised speed.
        rig.exchange({0x30, {0x00, 0xC2, 0x01, 0x00}});
        rig.exchange(command(0x3A), 115200);
        rig.speeds.clear();

        // An accepted burn is acknowledged at 115200, then the line drops to 9600 and the listener
        // runs once. A refused burn gets a NAK, keeps the speed and never calls the listener.
        const auto reply = rig.exchange({0x2D, {10, 0}}, 115200);
        ASSERT_EQ(reply.size(), 1u);
        EXPECT_EQ(reply[0].packet.id, refuse ? 0x15 : 0x06);
        EXPECT_EQ(rig.speeds, (std::vector<uint32_t>{115200})) << "answered at the speed it was asked at";
        EXPECT_EQ(burns, refuse ? 0 : 1);
        EXPECT_EQ(rig.model.lineSpeed(), refuse ? 115200u : 9600u);
        const uint32_t hostSpeed = refuse ? 115200 : 9600;
        EXPECT_EQ(ModelRig::ids(rig.exchange({0x0A, {0x3A, 0x00}}, hostSpeed)), (Bytes{0x06}));
        // After the burn no poll deadline is left waiting, so ten seconds of ticks change nothing.
        rig.model.tick(rig.now + 10'000);
        EXPECT_EQ(rig.model.lineSpeed(), hostSpeed) << "no fallback pending";
        EXPECT_EQ(rig.logged("burn region 10"), !refuse);
    }
}

// A download as a host runs it: acknowledges each packet, gathers the file
// bytes and the sequence numbers. `nakPacket` (from 1) is refused once.
struct Download {
    // Only a start (0x5B) lets the download go on; any other answer is returned as it stands.
    uint8_t answer = 0;  // 0x5B or 0x5C
    uint16_t count = 0;
    Bytes sequence;
    Bytes bytes;
};

// Any reply other than exactly ACK plus one answer ends the download with nothing but what was
// read. After acknowledging 0x5B, each 0x5A packet's first byte is taken as its sequence number
// and the rest as file bytes, then acknowledged to get the next. The loop ends when nothing more
// comes, or once one packet more than announced has arrived, so a receiver that never stops cannot
// hang the test.
Download download(ModelRig& rig, const std::string& name, uint16_t region = 10, size_t nakPacket = 0)
{
    Download d;
    const auto reply = rig.exchange(getFile(name, region));
    EXPECT_EQ(ModelRig::ids(reply).at(0), 0x06);
    if (reply.size() != 2)
        return d;
    d.answer = reply[1].packet.id;
    if (d.answer != 0x5B)
        return d;
    // Only the low 16 bits of the count are read, whatever fileCountBytes is.
    d.count = static_cast<uint16_t>(reply[1].packet.data.at(0) | (reply[1].packet.data.at(1) << 8));
    auto next = rig.exchange(ack(0x5B));
    for (size_t packet = 1; !next.empty(); ++packet) {
        EXPECT_EQ(next.size(), 1u) << "one packet at a time";
        const wire::Packet& p = next[0].packet;
        EXPECT_EQ(p.id, 0x5A);
        // The refused packet has to come back with the same data; the copy is not gathered a
        // second time.
        if (packet == nakPacket) {
            const auto again = rig.exchange(nak);
            EXPECT_EQ(again.at(0).packet.data, p.data) << "the same packet again";
        }
        d.sequence.push_back(p.data.at(0));
        d.bytes.insert(d.bytes.end(), p.data.begin() + 1, p.data.end());
        // 255 bytes means one sequence byte plus the default 254 file bytes.
        if (packet < d.count)
            EXPECT_EQ(p.data.size(), 255u) << "all but the last packet full";
        next = rig.exchange(ack(0x5A));
        EXPECT_LE(packet, size_t{d.count}) << "no more packets than announced";
        if (packet > d.count)
            break;
    }
    return d;
}

struct MapsRig : ModelRig {
    // The image is built from the files and written in records of 250 bytes, the last one taking
    // whatever is left; an image of 1100 bytes, for instance, goes as records at 0, 250, 500, 750
    // and 1000, the last of 100 bytes.
    MapsRig(FaultPlan faults = {}, std::vector<ImageFile> files = defaultFiles(), ReceiverConfig config = {})
        : ModelRig(std::move(config), std::move(faults))
    {
        image = buildImage(files);
        // Written as the host would: in records of 250 bytes.
        for (size_t at = 0; at < image.bytes.size(); at += 250) {
            const size_t n = std::min<size_t>(250, image.bytes.size() - at);
            exchange(mapData(static_cast<uint32_t>(at), Bytes(image.bytes.begin() + static_cast<long>(at),
                                                              image.bytes.begin() + static_cast<long>(at + n))));
        }
    }
    static std::vector<ImageFile> defaultFiles()
    {
        // The TRE of 2 * 254 + 10 = 518 bytes takes three packets (254, 254, 10); the 40-byte MPS
        // fits in one.
        return {{"63240001", "TRE", tre()}, {"MAPSUNLO", "MPS", pattern(40, 9)}};
    }
    static Bytes tre() { return pattern(2 * 254 + 10, 5); }
    // The directory is the image's first headerSize bytes.
    Bytes directory() const { return Bytes(image.bytes.begin(), image.bytes.begin() + image.headerSize); }
    gpsim_testing::Image image;
};

TEST(ReceiverMaps, ServesFilesFromTheFlashOnePacketPerAcknowledgement)
{
    MapsRig rig;
    // The second packet is refused once, and the resent copy must match it; the file still arrives
    // whole.
    const Download tre = download(rig, "63240001.TRE", 10, 2);
    EXPECT_EQ(tre.answer, 0x5B);
    EXPECT_EQ(tre.count, 3);
    EXPECT_EQ(tre.sequence, (Bytes{0, 1, 2}));
    EXPECT_EQ(tre.bytes, MapsRig::tre());
    EXPECT_TRUE(rig.logged("file 63240001.TRE: 3 packets"));

    const Download mps = download(rig, "MAPSUNLO.MPS");
    EXPECT_EQ(mps.count, 1);
    EXPECT_EQ(mps.bytes, pattern(40, 9));

    const Download directory = download(rig, "");
    EXPECT_EQ(directory.bytes, rig.directory());
    // The directory is served in 254-byte packets, so its count is headerSize rounded up:
    // (headerSize + 253) / 254.
    EXPECT_EQ(directory.count, (rig.image.headerSize + 253) / 254);
    EXPECT_TRUE(rig.logged("file (directory): "));
}

// A file request while a file is still going out (the host sent it again): by default the
// download starts again; a busy receiver refuses it and the file goes on where it was.
TEST(ReceiverMaps, ARequestWhileAFileGoesOutStartsItAgainOrIsRefused)
{
    for (const bool busy : {false, true}) {
        ReceiverConfig config;
        config.busyRefusesFileRequests = busy;
        MapsRig rig({}, MapsRig::defaultFiles(), config);
        // The first packet (sequence 0) goes out once 0x5B is acknowledged, so the repeated
        // request below comes while the file is still going out.
        ASSERT_EQ(ModelRig::ids(rig.exchange(getFile("63240001.TRE"))), (Bytes{0x06, 0x5B})) << busy;
        const auto first = rig.exchange(ack(0x5B));
        ASSERT_EQ(first.size(), 1u) << busy;
        EXPECT_EQ(first[0].packet.data.at(0), 0) << busy;
        const auto again = rig.exchange(getFile("63240001.TRE"));
        if (busy) {
            // A busy receiver acknowledges the repeated request and refuses it with 0x5C.
            // Acknowledging the refusal brings nothing, and acknowledging packet 0 brings packet
            // 1.
            ASSERT_EQ(ModelRig::ids(again), (Bytes{0x06, 0x5C}));
            EXPECT_TRUE(rig.logged("file request refused: 63240001.TRE is still going out"));
            EXPECT_TRUE(rig.exchange(ack(0x5C)).empty());
            const auto next = rig.exchange(ack(0x5A));
            ASSERT_EQ(ModelRig::ids(next), (Bytes{0x5A}));
            EXPECT_EQ(next[0].packet.data.at(0), 1) << "the file goes on";
        } else {
            ASSERT_EQ(ModelRig::ids(again), (Bytes{0x06, 0x5B}));
            const auto restarted = rig.exchange(ack(0x5B));
            ASSERT_EQ(ModelRig::ids(restarted), (Bytes{0x5A}));
            EXPECT_EQ(restarted[0].packet.data.at(0), 0) << "the file from its start";
        }
    }
}

TEST(ReceiverMaps, RefusesFilesItCannotServe)
{
    struct Case {
        const char* what;
        std::string name;
        uint16_t region;
        std::vector<std::string> refuseFiles;
        bool erase;
    };
    // In the fault case the refusal list holds "63240001.tre" in lower case, and the request for
    // "63240001.TRE" is expected to be refused, so names in the refusal list match regardless of
    // case. The erase cases advance 1500 ms so the erase is over before the request.
    const Case cases[] = {
        {"unknown name", "63240002.TRE", 10, {}, false},
        {"another region", "63240001.TRE", 11, {}, false},
        {"fault on the file", "63240001.TRE", 10, {"MAPSUNLO.MPS", "63240001.tre"}, false},
        {"fault on the directory", "", 10, {""}, false},
        {"erased flash, a file", "63240001.TRE", 10, {}, true},
        {"erased flash, the directory", "", 10, {}, true},
    };
    for (const Case& c : cases) {
        FaultPlan f;
        f.refuseFiles = c.refuseFiles;
        MapsRig rig(f);
        if (c.erase) {
            rig.exchange({0x4B, {10, 0}});
            rig.advance(1500);
        }
        const auto reply = rig.exchange(getFile(c.name, c.region));
        ASSERT_EQ(ModelRig::ids(reply), (Bytes{0x06, 0x5C})) << c.what;
        EXPECT_TRUE(rig.logged(" refused")) << c.what;
        // Acknowledging the refusal starts nothing.
        EXPECT_TRUE(rig.exchange(ack(0x5C)).empty()) << c.what;
    }
    MapsRig rig;
    // Only six data bytes, with region 10 and no name part: still acknowledged, then refused.
    EXPECT_EQ(ModelRig::ids(rig.exchange({0x59, {0, 0, 0, 0, 10, 0}})), (Bytes{0x06, 0x5C})) << "short request";
}

TEST(ReceiverMaps, SequenceNumbersWrapAndCanBeBroken)
{
    struct Case {
        std::string file;
        std::string breakFile;
        int breakPacket;
        Bytes firstFour;
    };
    const Case cases[] = {
        {"63240001.TRE", "63240001.TRE", 3, {0, 1, 3, 4}},
        {"63240001.TRE", "63240001.TRE", 1, {1, 2, 3, 4}},
        {"63240001.TRE", "MAPSUNLO.MPS", 3, {0, 1, 2, 3}},
        {"", "", 2, {0, 2, 3, 4}},
    };
    // 257 * 254 bytes fill exactly 257 full packets, one more than an 8-bit sequence number can
    // count before it wraps.
    const Bytes big = pattern(257 * 254, 3);
    for (const Case& c : cases) {
        FaultPlan f;
        f.breakSequenceFile = c.breakFile;
        f.breakSequencePacket = c.breakPacket;
        // The big file also lengthens the directory, which the directory case needs to reach at
        // least four packets.
        MapsRig rig(f, {{"63240001", "TRE", big}, {"MAPSUNLO", "MPS", pattern(40, 9)}});
        const Download d = download(rig, c.file);
        ASSERT_GE(d.sequence.size(), 4u) << c.file;
        // A broken packet carries one too many and the packets after it follow on from it.
        // Breaking packet 3 gives 0, 1, 3, 4 and breaking packet 1 gives 1, 2, 3, 4, while a break
        // set for the other file changes nothing here.
        EXPECT_EQ(Bytes(d.sequence.begin(), d.sequence.begin() + 4), c.firstFour) << c.file << " " << c.breakFile;
        if (c.file == "63240001.TRE") {
            EXPECT_EQ(d.bytes, big);
            ASSERT_EQ(d.sequence.size(), 257u);
            const uint8_t shift = c.breakFile == c.file ? 1 : 0;
            // With the shift, packet 256 should carry 256, which wraps to 0 in 8 bits, and packet
            // 257 then carries 1; without the shift they carry 255 and 0.
            EXPECT_EQ(d.sequence[255], static_cast<uint8_t>(255 + shift));
            EXPECT_EQ(d.sequence[256], static_cast<uint8_t>(0 + shift)) << "wraps after 255";
        }
    }
}

}  // namespace
