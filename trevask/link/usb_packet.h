#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Garmin's framing on USB: a 12-byte header (packet type, 3 reserved bytes,
// packet id as 16 bits, 2 reserved bytes, data size as 32 bits, all
// little-endian), then the data. No escaping, no checksum: the bus delivers
// whole transfers or reports an error.
namespace usb_packet {

constexpr size_t headerBytes = 12;

// Packet types.
constexpr uint8_t usbLayer = 0;      // the USB layer's own packets
constexpr uint8_t application = 20;  // the packets the serial link carries too

// The USB layer's packet ids.
constexpr uint16_t dataAvailable = 2;   // receiver: read the bulk endpoint
constexpr uint16_t startSession = 5;    // host: begin talking
constexpr uint16_t sessionStarted = 6;  // receiver: its unit id follows

// Larger than any packet a receiver sends; a header that claims more is
// garbage, not a packet to wait for.
constexpr uint32_t maxDataBytes = 64 * 1024;

}  // namespace usb_packet

struct UsbPacket {
    uint8_t type = usb_packet::application;
    uint16_t id = 0;
    std::vector<uint8_t> data;
};

// The header and data of `packet`, ready for one bulk transfer.
std::vector<uint8_t> encodeUsbPacket(const UsbPacket& packet);

// Cuts the bytes read from the receiver into packets. A transfer may hold
// part of a packet, one packet or several; bytes are appended as they come
// and whole packets taken from the front.
class UsbPacketReader {
public:
    void append(const uint8_t* bytes, size_t count);
    // The next whole packet, or nothing while its bytes are still to come.
    std::optional<UsbPacket> next();
    // A header claimed more than maxDataBytes: what follows cannot be
    // trusted. The reader drops everything and stays empty until reset.
    bool malformed() const { return malformed_; }
    // Bytes held that do not make a whole packet yet.
    size_t pendingBytes() const { return buffer_.size() - start_; }
    void reset();

private:
    std::vector<uint8_t> buffer_;
    size_t start_ = 0;
    bool malformed_ = false;
};
