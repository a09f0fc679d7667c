#include "trevask/link/testing/fake_serial_device.h"

#include <algorithm>

void FakeSerialDevice::arrive(const std::vector<uint8_t>& bytes)
{
    arriveAt(now(), bytes);
}

void FakeSerialDevice::arriveAt(uint64_t atMs, const std::vector<uint8_t>& bytes)
{
    if (!pacedAtLineSpeed && latencyTimerMs == 0) {
        schedule(atMs, bytes);
        return;
    }
    const uint64_t byteUs = pacedAtLineSpeed ? (10'000'000 + currentSpeed - 1) / currentSpeed : 0;
    uint64_t atUs = atMs * 1000;
    if (pacedAtLineSpeed)
        atUs = std::max(atUs, wireFreeAtUs_);
    // Bytes readable at the same millisecond go together.
    std::vector<uint8_t> group;
    uint64_t groupMs = 0;
    for (const uint8_t byte : bytes) {
        atUs += byteUs;
        uint64_t readableMs = (atUs + 999) / 1000;
        if (latencyTimerMs != 0)
            readableMs = (readableMs + latencyTimerMs - 1) / latencyTimerMs * latencyTimerMs;
        if (!group.empty() && readableMs != groupMs) {
            schedule(groupMs, group);
            group.clear();
        }
        groupMs = readableMs;
        group.push_back(byte);
    }
    if (!group.empty())
        schedule(groupMs, group);
    wireFreeAtUs_ = atUs;
}

void FakeSerialDevice::schedule(uint64_t atMs, std::vector<uint8_t> bytes)
{
    auto place = std::upper_bound(scheduled_.begin(), scheduled_.end(), atMs,
                                  [](uint64_t t, const Arrival& a) { return t < a.atMs; });
    scheduled_.insert(place, Arrival{atMs, std::move(bytes)});
}

size_t FakeSerialDevice::unread() const
{
    size_t total = waiting_.size();
    for (const Arrival& a : scheduled_)
        total += a.bytes.size();
    return total;
}

void FakeSerialDevice::release()
{
    while (!scheduled_.empty() && scheduled_.front().atMs <= now()) {
        waiting_.insert(waiting_.end(), scheduled_.front().bytes.begin(), scheduled_.front().bytes.end());
        scheduled_.pop_front();
    }
}

int32_t FakeSerialDevice::bytesWaiting()
{
    release();
    return std::min(static_cast<int32_t>(std::min<size_t>(waiting_.size(), INT32_MAX)), maxReported);
}

bool FakeSerialDevice::waitReadable(Clock& clock, uint32_t timeoutMs)
{
    if (bytesWaiting() > 0)
        return true;
    uint64_t step = timeoutMs;
    if (!scheduled_.empty() && scheduled_.front().atMs > now())
        step = std::min<uint64_t>(step, scheduled_.front().atMs - now());
    clock.waitMilliseconds(static_cast<uint32_t>(step));
    return bytesWaiting() > 0;
}

size_t FakeSerialDevice::read(uint8_t* destination, size_t count)
{
    readRequests.push_back(count);
    release();
    const size_t n = std::min(count, waiting_.size());
    std::copy_n(waiting_.begin(), n, destination);
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
}

size_t FakeSerialDevice::writeAndDrain(const uint8_t* bytes, size_t count)
{
    const size_t accepted = std::min(count, acceptLimit);
    writes.emplace_back(bytes, bytes + accepted);
    if (onWrite)
        onWrite(writes.back());
    return accepted;
}

bool FakeSerialDevice::readSettings()
{
    return !failReadSettings;
}

bool FakeSerialDevice::writeSettings(uint32_t bitsPerSecond)
{
    if (failWriteSettings)
        return false;
    if (bitsPerSecond != 0)
        currentSpeed = bitsPerSecond;
    speedsWritten.push_back(currentSpeed);
    return true;
}

namespace {

class ForwardingDevice : public SerialDevice {
public:
    explicit ForwardingDevice(FakeSerialDevice& target) : target_(target) {}
    int32_t bytesWaiting() override { return target_.bytesWaiting(); }
    bool waitReadable(Clock& clock, uint32_t timeoutMs) override { return target_.waitReadable(clock, timeoutMs); }
    size_t read(uint8_t* destination, size_t count) override { return target_.read(destination, count); }
    size_t writeAndDrain(const uint8_t* bytes, size_t count) override { return target_.writeAndDrain(bytes, count); }
    bool readSettings() override { return target_.readSettings(); }
    bool writeSettings(uint32_t bitsPerSecond) override { return target_.writeSettings(bitsPerSecond); }
    uint32_t speed() const override { return target_.speed(); }

private:
    FakeSerialDevice& target_;
};

}  // namespace

std::unique_ptr<SerialDevice> FakeSerialDeviceOpener::open(const std::string& name, int& systemError)
{
    namesOpened.push_back(name);
    if (fail) {
        systemError = error;
        return nullptr;
    }
    return std::make_unique<ForwardingDevice>(device_);
}

std::vector<uint8_t> deviceFrame(uint8_t id, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> body{id, static_cast<uint8_t>(data.size())};
    body.insert(body.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t b : body)
        sum += b;
    body.push_back(static_cast<uint8_t>(256 - (sum % 256)));
    std::vector<uint8_t> frame{0x10};
    for (uint8_t b : body) {
        frame.push_back(b);
        if (b == 0x10)
            frame.push_back(0x10);
    }
    frame.push_back(0x10);
    frame.push_back(0x03);
    return frame;
}

std::vector<uint8_t> deviceAck(uint8_t ackedId)
{
    return deviceFrame(0x06, {ackedId, 0x00});
}

std::vector<uint8_t> deviceNak()
{
    return deviceFrame(0x15, {0xFF, 0x00});
}

std::vector<uint8_t> unframe(const std::vector<uint8_t>& frame)
{
    if (frame.size() < 5 || frame[0] != 0x10 || frame[frame.size() - 2] != 0x10 || frame.back() != 0x03)
        return {};
    std::vector<uint8_t> body;
    for (size_t i = 1; i + 2 < frame.size(); ++i) {
        body.push_back(frame[i]);
        if (frame[i] == 0x10)
            ++i;
    }
    if (body.size() < 2)
        return {};
    body.pop_back();  // checksum
    return body;
}
