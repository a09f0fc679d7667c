#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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

// Whether the host knows what a packet from the receiver is: the USB layer's
// "data available" and "session started", and application packets of the
// 8-bit ids the protocol has. Any other is dropped, as the protocol asks.
bool isDocumentedUsbPacket(const UsbPacket& packet);

// Cuts the transfers of one pipe into packets by their headers' sizes. On
// the bus a transfer ends at a short endpoint packet (a zero-length one
// included) or when the host's buffer is full, so:
// - a packet longer than a transfer goes on in the next transfers, and is
//   put together from its header's size;
// - a packet whose length is a multiple of the endpoint's packet size may be
//   followed by the next in the same transfer, when the zero-length packet
//   that should end it did not come; a packet that ends anywhere else inside
//   a transfer does not agree with what came, and it and the rest of that
//   transfer are dropped, never read past;
// - a packet that never got its bytes is dropped when its pipe's reply ends.
// Each packet dropped is told in `problems`, in words for the -v trace.
class UsbTransferReader {
public:
    // `continues`: a packet may go on after a short transfer (the bulk pipe,
    // whose reply has an end of its own); otherwise it must end there.
    UsbTransferReader(size_t endpointBytes, bool continues) : endpointBytes_(endpointBytes), continues_(continues) {}

    // One transfer of `count` bytes into a buffer of `capacity`.
    void transfer(const uint8_t* bytes, size_t count, size_t capacity, std::vector<UsbPacket>& packets,
                  std::vector<std::string>& problems);
    // The reply on this pipe ended (a zero-length transfer, or nothing more
    // came): a packet still short of its bytes is dropped.
    void end(std::vector<std::string>& problems);
    // Bytes held of a packet not whole yet.
    size_t pendingBytes() const { return pending_.size(); }
    void reset() { pending_.clear(); }

private:
    size_t endpointBytes_;
    bool continues_;
    std::vector<uint8_t> pending_;
};
