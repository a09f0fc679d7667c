#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "trevask/core/clock.h"
#include "trevask/core/console.h"
#include "trevask/link/serial_port.h"

// Packet ids the link itself knows.
namespace packet_id {
constexpr uint8_t ack = 0x06;
constexpr uint8_t nak = 0x15;
constexpr uint8_t nakOld = 0x0F;
constexpr uint8_t speedReply = 0x31;
constexpr uint8_t memoryParameters = 0x5F;
constexpr uint8_t fileData = 0x5A;
constexpr uint8_t deviceText = 0x6D;
constexpr uint8_t offeredSpeeds = 0xFC;
constexpr uint8_t capabilities = 0xFD;
constexpr uint8_t productData = 0xFF;
constexpr uint8_t panic = 0x2B;
}  // namespace packet_id

// A good frame as it sits in the receive buffer. `size` is the size byte as
// the device sent it; `data` points at the first data byte inside the receive
// buffer, which holds zeros beyond the frame, so reading up to 255 bytes from
// it always stays inside the buffer.
struct ReceivedFrame {
    uint8_t id = 0;
    uint8_t size = 0;
    const uint8_t* data = nullptr;
};

// Garmin's serial framing with acknowledgements: DLE, id, size, data,
// checksum, DLE, ETX, every 0x10 inside doubled. Sends, receives and
// acknowledges frames; all of it blocks the caller. What a frame means is for
// the layers above.
class PacketLink {
public:
    static constexpr size_t bufferSize = 522;
    // A frame that has stored this many bytes without its end is given up.
    static constexpr size_t maxStoredBytes = 521;
    static constexpr int maxNaks = 7;
    static constexpr int maxResends = 3;
    // The unframed packet that sendPacket can frame in bufferSize bytes.
    static constexpr size_t maxPacketBytes = (bufferSize - 5) / 2;

    PacketLink(SerialPort& port, Console& console, Clock& clock);

    // Frames and writes one packet: `bytes` are id, size byte and data, `count`
    // of them (the size byte goes out as given). With verbose on, `label` is
    // printed first. Raises "Panic exit" for id 0x2B without writing; raises
    // ShortWriteError after printing "Wrong number of bytes written!" when the
    // port takes fewer bytes than the frame holds.
    void sendPacket(const uint8_t* bytes, size_t count, std::string_view label);

    // Waits for one frame with a good checksum and acknowledges it.
    // A silent interval of more than `timeoutSeconds` whole seconds re-sends
    // the last packet (up to three times when `allowResend`), then gives up.
    // Waits on the port itself, so a reply is taken the moment it arrives.
    // Raises InterruptedError when Ctrl-C or SIGTERM came in the meantime.
    // False after a time-out or an over-long frame; raises "Too Many NAKS in
    // reading from GPS, aborting" at the seventh bad frame of one call.
    bool receivePacket(bool allowResend, int timeoutSeconds);

    // The last good frame (valid after receivePacket returned true).
    ReceivedFrame lastPacket() const;
    uint8_t lastPacketId() const { return receiveBuffer_[1]; }

    // Print the label of every packet sent and every acknowledgement received.
    bool verbose() const { return verbose_; }
    void setVerbose(bool verbose) { verbose_ = verbose; }
    // The number of bytes of the last good frame, unstuffed, DLE to ETX.
    size_t receivedLength() const { return receivedLength_; }
    const std::array<uint8_t, bufferSize>& receiveBuffer() const { return receiveBuffer_; }

private:
    enum class FrameCheck { Good, Bad };
    FrameCheck checkFrame(size_t stored) const;

    SerialPort& port_;
    Console& console_;
    Clock& clock_;
    bool verbose_ = false;
    size_t receivedLength_ = 0;

    std::array<uint8_t, bufferSize> receiveBuffer_{};
    std::array<uint8_t, bufferSize> transmitBuffer_{};
    std::array<uint8_t, bufferSize> resendBuffer_{};
    size_t resendCount_ = 0;
};

// The checksum of an unframed packet: id + size + data + checksum is 0 modulo 256.
uint8_t packetChecksum(const uint8_t* bytes, size_t count);
