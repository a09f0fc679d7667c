#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "trevask/core/clock.h"
#include "trevask/core/console.h"
#include "trevask/link/packet_link.h"
#include "trevask/link/serial_device.h"
#include "trevask/link/serial_port.h"
#include "trevask/link/transport.h"

// A step that clears the line takes it as clear once nothing has arrived for
// quietLineGuardMs: the wire time of an acknowledgement going out and the
// first bytes of a next packet coming back, plus this allowance for what the
// wire time does not show. A USB serial adapter holds received bytes up to
// its latency timer (16 ms by default on the most common one), and a receiver
// needs a moment between reading our acknowledgement and sending its next
// packet. 50 ms covers the timer with 34 ms to spare for the receiver, and
// keeps the one clearing step of each downloaded file under a tenth of a
// second. Nothing that a step expects hangs on this figure: expected packets
// are awaited for the step's own time-out in seconds.
constexpr uint32_t turnaroundAllowanceMs = 50;

// The bytes whose wire time the guard counts on top of the allowance: our
// acknowledgement going out (at most 10 bytes framed) and the first two
// bytes (DLE, id) of the receiver's next frame coming back.
constexpr uint32_t quietLineGuardBytes = 12;

// The guard time for a line at `bitsPerSecond` (10 bits a byte): 63 ms at
// 9600, 52 ms at 115200.
constexpr uint32_t quietLineGuardMs(uint32_t bitsPerSecond)
{
    const uint32_t bits = quietLineGuardBytes * 10 * 1000;
    const uint32_t speed = bitsPerSecond == 0 ? 9600 : bitsPerSecond;
    return turnaroundAllowanceMs + (bits + speed - 1) / speed;
}

// The serial link as a Transport: the port (SerialPort), Garmin's framing
// with DLE stuffing, checksums and acknowledgements both ways (PacketLink),
// and the local line speed. Every packet taken inside a send, its verdict
// included, is held for takeHeld, so the receiver link sees each packet the
// receiver sent.
class SerialTransport final : public Transport, public LinkSpeedControl {
public:
    SerialTransport(SerialDeviceOpener& opener, Console& console, Clock& clock);

    // Opens and configures the named port; false with lastOpenError set when
    // it cannot be.
    bool open(const std::string& name) { return port_.open(name); }
    bool isOpen() const { return port_.isOpen(); }
    // Why open failed: the system's error code (EACCES, ENOENT, ...).
    int lastOpenError() const { return port_.lastOpenError; }

    // The verdict is the first packet taken after the write, a text from the
    // receiver and an acknowledgement of another packet aside: Accepted,
    // Refused (a NAK), or Answered (any other packet). A wait of more than `rule.ackTimeoutSeconds` whole
    // seconds of silence runs out; the line is then cleared until it has
    // been quiet for the guard time, and the packet goes out again
    // ("Re-send"), `rule.sends` times in all. Once a packet sent more than
    // once has its verdict, the answers to its earlier sends are cleared off
    // the line too.
    Delivery send(const uint8_t* packet, size_t count, std::string_view label, const SendRule& rule) override;
    int lastSends() const override { return lastSends_; }
    std::optional<TransportPacket> takeHeld() override;
    std::optional<TransportPacket> receive(uint64_t deadlineMs) override;
    bool waitForData(uint64_t deadlineMs) override;
    void drain(uint32_t quietMs, uint64_t deadlineMs) override;
    LinkSpeedControl* speedControl() override { return this; }
    void setVerbose(bool verbose) override { packets_.setVerbose(verbose); }
    void close() override { port_.close(); }

    uint32_t speed() const override { return port_.speed(); }
    bool readSettings() override { return port_.readSettings(); }
    bool writeSettings(uint32_t bitsPerSecond) override { return port_.writeSettings(bitsPerSecond); }

    // The framing and the port themselves, for tests of the framing.
    PacketLink& packets() { return packets_; }
    SerialPort& port() { return port_; }

private:
    // Takes packets as long as they come, until the line has been quiet for
    // the guard time, for at most `timeoutSeconds`.
    void clearLine(int timeoutSeconds);
    // Takes one frame as a packet (PacketLink::receivePacket).
    std::optional<TransportPacket> take(int timeoutSeconds);

    SerialPort port_;
    PacketLink packets_;
    Clock& clock_;
    int lastSends_ = 0;
    std::deque<TransportPacket> held_;
};
