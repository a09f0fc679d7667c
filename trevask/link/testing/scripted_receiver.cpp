#include "trevask/link/testing/scripted_receiver.h"

#include <algorithm>

namespace {

// What it reports.
constexpr int16_t region = 10;
constexpr uint16_t maxMaps = 255;
constexpr uint32_t availableMemory = 1u << 24;

std::vector<uint8_t> u16(uint16_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

}  // namespace

ScriptedReceiver::ScriptedReceiver(FakeSerialDevice& device, VirtualClock& clock) : device_(device), clock_(clock)
{
    device_.onWrite = [this](const std::vector<uint8_t>& frame) {
        const std::vector<uint8_t> packet = unframe(frame);
        if (!packet.empty())
            onPacket(packet);
    };
}

size_t ScriptedReceiver::countOf(uint8_t id) const
{
    return static_cast<size_t>(
        std::count_if(received.begin(), received.end(), [id](const auto& p) { return p[0] == id; }));
}

void ScriptedReceiver::answer(const std::vector<uint8_t>& frame, uint64_t delayMs)
{
    device_.arriveAt(clock_.nowMs + turnaroundMs + delayMs, frame);
}

void ScriptedReceiver::reply(uint8_t id, const std::vector<uint8_t>& data, uint64_t delayMs)
{
    answer(deviceFrame(id, data), delayMs);
}

void ScriptedReceiver::onPacket(const std::vector<uint8_t>& packet)
{
    received.push_back(packet);
    const uint8_t id = packet[0];
    const std::vector<uint8_t> data(packet.begin() + 2, packet.end());
    if (silent_ || id == 0x06 || id == 0x15)
        return;

    if (id == 0x24) {
        ++records_;
        const uint32_t address = data[0] | (data[1] << 8) | (data[2] << 16) | (uint32_t{data[3]} << 24);
        for (size_t i = 4; i < data.size(); ++i)
            flash[address + static_cast<uint32_t>(i - 4)] = data[i];
        answer(deviceAck(id));
        if (records_ == silentAfterRecords)
            silent_ = true;
        return;
    }
    answer(deviceAck(id));

    switch (id) {
    case 0xFE: {
        std::vector<uint8_t> product = {0x9B, 0x01, 0x68, 0x01};
        const std::string text = "Scripted eTrex";
        product.insert(product.end(), text.begin(), text.end());
        product.push_back(0);
        reply(0xFF, product);
        std::vector<uint8_t> caps = {'P', 0, 0, 'L', 1, 0, 'A', 10, 0};
        append(caps, {'A', 0x84, 0x03});  // A900
        reply(0xFD, caps, 2);
        break;
    }
    case 0x0A: {
        const uint8_t command = data.empty() ? 0 : data[0];
        if (command == 0x3F) {
            std::vector<uint8_t> memory = u16(static_cast<uint16_t>(region));
            append(memory, u16(maxMaps));
            append(memory, u16(static_cast<uint16_t>(availableMemory)));
            append(memory, u16(static_cast<uint16_t>(availableMemory >> 16)));
            reply(0x5F, memory);
        } else if (command == 0x39) {
            reply(0xFC, {0x00, 0xC2, 0x01, 0x00, 0x00, 0xE1, 0x00, 0x00});
        }
        break;
    }
    case 0x30:
        reply(0x31, data);
        break;
    case 0x4B:
        reply(0x4A, u16(static_cast<uint16_t>(region)), eraseDelayMs + 1);
        break;
    case 0x59: {
        std::string name(data.begin() + 6, data.begin() + 18);
        name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
        serveFile(name);
        break;
    }
    default:
        break;
    }
}

void ScriptedReceiver::serveFile(const std::string& name)
{
    const auto file = files.find(name);
    if (file == files.end()) {
        reply(0x5C, {0, 0});
        return;
    }
    const std::vector<uint8_t>& bytes = file->second;
    const size_t packets = (bytes.size() + 253) / 254;
    reply(0x5B, u16(static_cast<uint16_t>(packets)));
    for (size_t i = 0; i < packets; ++i) {
        std::vector<uint8_t> data{static_cast<uint8_t>(i)};
        const size_t from = i * 254;
        data.insert(data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(from),
                    bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), from + 254)));
        reply(0x5A, data, 2 + i);
    }
}
