#include "trevask/link/testing/simulated_line.h"

#include <algorithm>
#include <optional>

#include "tools/gpsim/wire_codec.h"

namespace {

constexpr uint8_t ackId = 0x06;
constexpr uint8_t nakId = 0x15;
constexpr uint8_t nakOldId = 0x0F;
constexpr uint8_t mapDataId = 0x24;
// gpsim's own noise: no DLE among it, so it can only delay a frame, never fake one.
const std::vector<uint8_t> noise{0x55, 0xAA, 0x55, 0xAA, 0x55};

// Microseconds `count` bytes take on the wire at `bitsPerSecond`, 10 bits a byte.
uint64_t wireUs(size_t count, uint32_t bitsPerSecond)
{
    return (static_cast<uint64_t>(count) * 10'000'000 + bitsPerSecond - 1) / std::max<uint32_t>(bitsPerSecond, 1);
}

std::optional<wire::Frame> decodeFrame(const std::vector<uint8_t>& bytes)
{
    wire::Decoder decoder;
    for (const uint8_t byte : bytes)
        if (auto frame = decoder.feed(byte))
            return frame;
    return std::nullopt;
}

// The same packet with a checksum one off; a frame that does not decode has
// a byte near its end flipped.
std::vector<uint8_t> corrupted(const std::vector<uint8_t>& bytes)
{
    if (const auto frame = decodeFrame(bytes))
        return wire::encode(frame->packet, 1);
    std::vector<uint8_t> out = bytes;
    if (out.size() > 3)
        out[out.size() - 3] ^= 0x01;
    return out;
}

class LineDevice : public SerialDevice {
public:
    explicit LineDevice(SimulatedLine& line) : line_(line) {}
    ~LineDevice() override { line_.hostClosed(); }
    int32_t bytesWaiting() override { return line_.bytesWaiting(); }
    bool waitReadable(Clock& clock, uint32_t timeoutMs) override { return line_.waitReadable(clock, timeoutMs); }
    size_t read(uint8_t* destination, size_t count) override { return line_.read(destination, count); }
    size_t writeAndDrain(const uint8_t* bytes, size_t count) override { return line_.writeAndDrain(bytes, count); }
    bool readSettings() override { return line_.readSettings(); }
    bool writeSettings(uint32_t bitsPerSecond) override { return line_.writeSettings(bitsPerSecond); }
    uint32_t speed() const override { return line_.speed(); }

private:
    SimulatedLine& line_;
};

class LineOpener : public SerialDeviceOpener {
public:
    explicit LineOpener(SimulatedLine& line) : line_(line) {}
    std::unique_ptr<SerialDevice> open(const std::string&, int&) override
    {
        line_.writeSettings(9600);
        return std::make_unique<LineDevice>(line_);
    }

private:
    SimulatedLine& line_;
};

}  // namespace

const char* faultName(LineFault fault)
{
    switch (fault) {
    case LineFault::None:
        return "none";
    case LineFault::Nak:
        return "nak";
    case LineFault::Corrupt:
        return "corrupt";
    case LineFault::Noise:
        return "noise";
    case LineFault::Drop:
        return "drop";
    case LineFault::Silence:
        return "silence";
    case LineFault::Late:
        return "late";
    }
    return "?";
}

SimulatedLine::SimulatedLine(VirtualClock& clock, ReceiverConfig config, LineFault fault, int faultFrame)
    : SimulatedLine(clock, std::move(config), FaultPlan{}, fault, faultFrame)
{
}

SimulatedLine::SimulatedLine(VirtualClock& clock, ReceiverConfig config, FaultPlan faults)
    : SimulatedLine(clock, std::move(config), std::move(faults), LineFault::None, 0)
{
}

SimulatedLine::SimulatedLine(VirtualClock& clock, ReceiverConfig config, FaultPlan faults, LineFault fault,
                             int faultFrame)
    : clock_(clock),
      fault_(fault),
      faultFrame_(faultFrame),
      receiver_(std::move(config), std::move(faults), [this](const std::string& line) { note(line); }),
      opener_(std::make_unique<LineOpener>(*this)),
      lastActivityMs_(clock.nowMs),
      hangAtMs_(clock.nowMs + hangAfterMs)
{
}

size_t SimulatedLine::countOf(uint8_t id) const
{
    return static_cast<size_t>(
        std::count_if(hostPacketLog_.begin(), hostPacketLog_.end(), [id](const auto& p) { return p[0] == id; }));
}

void SimulatedLine::note(const std::string& line)
{
    log_ += std::to_string(clock_.nowMs) + " " + line + "\n";
}

bool SimulatedLine::strikes(LineFault kind, int counter)
{
    if (fault_ != kind || counter != faultFrame_)
        return false;
    faultReached_ = true;
    recordsAtFault_ = hostRecords_;
    note(std::string("line fault ") + faultName(kind) + " at frame " + std::to_string(counter));
    return true;
}

void SimulatedLine::activity(uint64_t atMs)
{
    const uint64_t idle = atMs - std::min(lastActivityMs_, atMs);
    if (idle > longestIdleMs_) {
        longestIdleMs_ = idle;
        longestIdleEndMs_ = atMs;
    }
    lastActivityMs_ = std::max(lastActivityMs_, atMs);
}

void SimulatedLine::pump()
{
    // The host polls every few milliseconds; most polls find nothing due.
    if (clock_.nowMs < quietUntilMs_)
        return;
    if (clock_.nowMs > hangAtMs_ && !hung_) {
        hung_ = dead_ = true;
        note("line hung: the run took more than its virtual half hour");
    }
    receiver_.tick(clock_.nowMs);
    for (Transmission& t : receiver_.takeDue(clock_.nowMs))
        transmit(std::move(t));
    while (!scheduled_.empty() && scheduled_.front().atMs <= clock_.nowMs) {
        Arrival& a = scheduled_.front();
        activity(a.atMs);
        waiting_.insert(waiting_.end(), a.bytes.begin(), a.bytes.end());
        scheduled_.pop_front();
    }
    quietUntilMs_ = std::min(hangAtMs_ + 1, receiver_.nextEventMs().value_or(UINT64_MAX));
    if (!scheduled_.empty())
        quietUntilMs_ = std::min(quietUntilMs_, scheduled_.front().atMs);
}

void SimulatedLine::transmit(Transmission t)
{
    ++receiverFrames_;
    ++lineFrames_;
    if (strikes(LineFault::Silence, receiverFrames_))
        dead_ = true;
    if (dead_)
        return;
    if (strikes(LineFault::Corrupt, lineFrames_))
        t.bytes = corrupted(t.bytes);
    if (strikes(LineFault::Noise, lineFrames_))
        t.bytes.insert(t.bytes.begin(), noise.begin(), noise.end());
    if (strikes(LineFault::Drop, lineFrames_))
        return;
    uint64_t atMs = t.notBeforeMs;
    if (strikes(LineFault::Late, receiverFrames_))
        atMs += lateness_;
    // Later frames queue behind a late one, as on any serial line.
    const uint64_t startUs = std::max(atMs * 1000, wireFreeUs_);
    wireFreeUs_ = startUs + wireUs(t.bytes.size(), t.lineSpeed);
    // Sent at another speed than the host listens at, the bytes arrive as
    // garbage: zeros, which never make a frame.
    if (t.lineSpeed != hostSpeed_)
        std::fill(t.bytes.begin(), t.bytes.end(), 0);
    scheduled_.push_back(Arrival{(wireFreeUs_ + 999) / 1000, std::move(t.bytes)});
}

int32_t SimulatedLine::bytesWaiting()
{
    pump();
    return static_cast<int32_t>(std::min<size_t>(waiting_.size(), INT32_MAX));
}

bool SimulatedLine::waitReadable(Clock& clock, uint32_t timeoutMs)
{
    const uint64_t deadline = clock_.nowMs + timeoutMs;
    for (;;) {
        pump();
        if (!waiting_.empty())
            return true;
        if (clock_.nowMs >= deadline)
            return false;
        uint64_t next = deadline;
        if (!scheduled_.empty())
            next = std::min(next, scheduled_.front().atMs);
        if (const auto event = receiver_.nextEventMs())
            next = std::min(next, *event);
        next = std::max(next, clock_.nowMs + 1);
        clock.waitMilliseconds(static_cast<uint32_t>(next - clock_.nowMs));
    }
}

size_t SimulatedLine::read(uint8_t* destination, size_t count)
{
    pump();
    if (hung_)
        return 0;
    const size_t n = std::min(count, waiting_.size());
    std::copy_n(waiting_.begin(), n, destination);
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

size_t SimulatedLine::writeAndDrain(const uint8_t* bytes, size_t count)
{
    pump();
    if (hung_)
        return 0;
    std::vector<uint8_t> frame(bytes, bytes + count);
    hostWriteLog_.push_back(frame);
    // The drain returns once the bytes are on the wire.
    clock_.nowMs += (wireUs(count, hostSpeed_) + 999) / 1000;
    activity(clock_.nowMs);
    ++hostFrames_;
    ++lineFrames_;
    const auto decoded = decodeFrame(frame);
    const bool isPacket =
        decoded && decoded->packet.id != ackId && decoded->packet.id != nakId && decoded->packet.id != nakOldId;
    if (isPacket)
        ++hostPackets_;
    if (decoded && decoded->unstuffed.size() >= 3) {
        // As sent, less the checksum: the size byte is the host's, even where it miscounts.
        const std::vector<uint8_t>& u = decoded->unstuffed;
        hostPacketLog_.emplace_back(u.begin(), u.end() - 1);
    }
    if (dead_)
        return count;
    const bool isRecord = decoded && decoded->packet.id == mapDataId;
    if (isRecord)
        ++hostRecords_;
    const bool recordToRefuse = isRecord && hostRecords_ == refusedRecord_;
    if (recordToRefuse) {
        recordRefused_ = true;
        note("line refuses record " + std::to_string(hostRecords_));
    }
    if (isPacket && (strikes(LineFault::Nak, hostPackets_) || recordToRefuse)) {
        // Refused as a receiver refuses a frame it could not take.
        const std::vector<uint8_t> refusal = wire::encode({nakId, {0xFF, 0x00}});
        const uint64_t startUs = std::max(clock_.nowMs * 1000, wireFreeUs_);
        wireFreeUs_ = startUs + wireUs(refusal.size(), receiver_.lineSpeed());
        scheduled_.push_back(Arrival{(wireFreeUs_ + 999) / 1000, refusal});
        quietUntilMs_ = 0;
        return count;
    }
    if (strikes(LineFault::Corrupt, lineFrames_))
        frame = corrupted(frame);
    if (strikes(LineFault::Noise, lineFrames_))
        frame.insert(frame.begin(), noise.begin(), noise.end());
    if (strikes(LineFault::Drop, lineFrames_))
        return count;
    receiver_.receive(frame.data(), frame.size(), hostSpeed_, clock_.nowMs);
    quietUntilMs_ = 0;
    pump();
    return count;
}

bool SimulatedLine::writeSettings(uint32_t bitsPerSecond)
{
    if (bitsPerSecond != 0)
        hostSpeed_ = bitsPerSecond;
    return true;
}

void SimulatedLine::hostClosed()
{
    quietUntilMs_ = 0;
    pump();
    activity(clock_.nowMs);
    receiverSpeedAsClosed_ = receiver_.lineSpeed();
    // A switch the host never confirmed falls back on its own; one it
    // confirmed and then left keeps the receiver at the faster speed.
    const uint64_t later = clock_.nowMs + SimulatedReceiver::pollWindowMs;
    receiver_.tick(later);
    receiver_.takeDue(later);
    receiverSpeedAtClose_ = receiver_.lineSpeed();
    note("host closed the port; receiver at " + std::to_string(receiverSpeedAtClose_));
}
