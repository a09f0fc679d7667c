/*
 * Frames outgoing packets and writes them to the serial port, and reads incoming bytes one at a
 * time, unstuffing doubled DLEs, until DLE ETX closes a frame. receivePacket checks each finished
 * frame's checksum: it answers a bad frame with a NAK and a good one with an ACK (incoming ACKs
 * excepted), calling sendPacket for both. On silence it re-sends the last packet of the link's
 * own, which sendPacket keeps in the re-send buffer. After a true return, lastPacket and
 * lastPacketId read the receive buffer until the next receivePacket call clears it.
 */
#include "trevask/link/packet_link.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "trevask/core/errors.h"
#include "trevask/core/interrupt.h"

namespace {

constexpr uint8_t dle = 0x10;
constexpr uint8_t etx = 0x03;
// Length of each wait on the port between the checks for a time-out and an interruption.
constexpr int pollMilliseconds = 5;

const char* const tooManyNaks = "Too Many NAKS in reading from GPS, aborting";

// Lower-case hex with no leading zero or prefix: 0x0A gives "a" and 0x4B gives "4b".
std::string lowerHex(uint8_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

}  // namespace

// Negates the byte sum modulo 256, e.g. {0x0A, 0x02, 0x00, 0x00} sums to 0x0C and gives 0xF4.
uint8_t packetChecksum(const uint8_t* bytes, size_t count)
{
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return static_cast<uint8_t>(-sum);
}

PacketLink::PacketLink(SerialPort& port, Console& console, Clock& clock) : port_(port), console_(console), clock_(clock)
{}

void PacketLink::sendPacket(const uint8_t* bytes, size_t count, std::string_view label)
{
    // At 258 bytes (the limit), every byte and the checksum doubled, the frame takes 1 + 516 + 2 +
    // 2 = 521 bytes, which fits in the 522-byte buffer.
    if (count > maxPacketBytes)
        throw std::length_error("packet too long for the transmit buffer");
    if (verbose_)
        console_.line(label);

    size_t length = 0;
    transmitBuffer_[length++] = dle;
    for (size_t i = 0; i < count; ++i) {
        transmitBuffer_[length++] = bytes[i];
        if (bytes[i] == dle)
            transmitBuffer_[length++] = dle;
    }
    const uint8_t checksum = packetChecksum(bytes, count);
    transmitBuffer_[length++] = checksum;
    if (checksum == dle)
        transmitBuffer_[length++] = dle;
    transmitBuffer_[length++] = dle;
    transmitBuffer_[length++] = etx;

    // Checked after framing but before both the re-send copy and the write, so a panic packet is
    // neither kept nor sent.
    if (count > 0 && bytes[0] == packet_id::panic)
        throw TrevaskError("Panic exit");

    // A re-send repeats the last packet of our own, never an acknowledgement
    // or a refusal of the receiver's frame: repeating our NAK would refuse
    // the receiver's next frame, and the packet waiting for its answer would
    // never go out again.
    if (label != "ACK" && label != "NAK" && bytes != resendBuffer_.data()) {
        // The check against the re-send buffer keeps a re-send from copying that buffer onto
        // itself.
        std::copy(bytes, bytes + count, resendBuffer_.begin());
        resendCount_ = count;
    }

    if (port_.write(transmitBuffer_.data(), length) < length) {
        console_.line("Wrong number of bytes written!");
        throw ShortWriteError();
    }
}

// Index 0 should hold the opening DLE; bytes 1 to stored-4 are id, size and data, and stored-3 is
// the checksum. With noise before the DLE, the sum includes the DLE and the check fails.
PacketLink::FrameCheck PacketLink::checkFrame(size_t stored) const
{
    // DLE id size checksum DLE ETX at the least; anything shorter (noise
    // ending in DLE ETX) has no checksum to compare.
    if (stored < 4)
        return FrameCheck::Bad;
    uint8_t sum = 0;
    for (size_t i = 1; i <= stored - 4; ++i)
        sum = static_cast<uint8_t>(sum + receiveBuffer_[i]);
    return static_cast<uint8_t>(-sum) == receiveBuffer_[stored - 3] ? FrameCheck::Good : FrameCheck::Bad;
}

bool PacketLink::receivePacket(bool allowResend, int timeoutSeconds)
{
    int naks = 0;
    for (;;) {
        // A new frame.
        receiveBuffer_.fill(0);
        size_t stored = 0;
        uint8_t previous = 0;
        // The clock counts whole seconds, so a time-out comes between timeoutSeconds and one
        // second more after the last byte.
        int64_t start = clock_.seconds();
        // Declared per frame: a NAK starts a new frame, which may again re-send up to maxResends
        // times.
        int resends = 0;
        bool complete = false;

        while (!complete) {
            if (clock_.seconds() - start > timeoutSeconds) {
                ++resends;
                // Without allowResend the first time-out returns false having sent nothing.
                if (resends > maxResends || !allowResend)
                    return false;
                start = clock_.seconds();
                sendPacket(resendBuffer_.data(), resendCount_, "Re-send");
            }
            port_.waitForBytes(clock_, pollMilliseconds);
            throwIfInterrupted();

            while (!complete && port_.refillReadBuffer() != 0) {
                resends = 0;
                // Gives up before taking the byte; whatever the port still holds is read as the
                // start of the next call's frame.
                if (stored >= maxStoredBytes) {
                    console_.lineUnflushed("GPS communication protocol error length:" + std::to_string(stored));
                    return false;
                }
                const uint8_t byte = port_.takeByte();
                start = clock_.seconds();
                if (byte == etx && previous == dle) {
                    receiveBuffer_[stored++] = byte;
                    complete = true;
                } else if (byte == dle && previous == dle) {
                    // The second of a stuffed pair; forgetting it keeps a data
                    // 0x10 followed by 0x03 from reading as the frame end.
                    previous = 0;
                    continue;
                } else {
                    receiveBuffer_[stored++] = byte;
                }
                previous = byte;
            }
        }

        // The NAK goes out before the count is checked, so the seventh bad frame is refused and
        // then raises.
        if (checkFrame(stored) == FrameCheck::Bad) {
            static constexpr uint8_t nakPacket[] = {packet_id::nak, 0x02, 0xFF, 0x00};
            sendPacket(nakPacket, sizeof nakPacket, "NAK");
            if (++naks >= maxNaks) {
                console_.lineUnflushed(tooManyNaks);
                throw TrevaskError(tooManyNaks, alreadyShown);
            }
            continue;
        }

        const uint8_t id = receiveBuffer_[1];
        // Every frame but an ACK is acknowledged, an incoming NAK included, with its id as the
        // data byte.
        if (id != packet_id::ack) {
            const uint8_t ackPacket[] = {packet_id::ack, 0x02, id, 0x00};
            sendPacket(ackPacket, sizeof ackPacket, "ACK");
        } else if (verbose_) {
            // Data byte 3 of an ACK is the id being acknowledged.
            console_.line("got ACK for 0x" + lowerHex(receiveBuffer_[3]));
        }
        receivedLength_ = stored;
        return true;
    }
}

ReceivedFrame PacketLink::lastPacket() const
{
    // data points into the receive buffer and changes when the next receivePacket call clears it.
    return ReceivedFrame{receiveBuffer_[1], receiveBuffer_[2], receiveBuffer_.data() + 3};
}
