#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "trevask/core/clock.h"
#include "trevask/core/console.h"
#include "trevask/core/receive_mode.h"
#include "trevask/link/device_handshake.h"
#include "trevask/link/packet_exchange.h"
#include "trevask/link/packet_link.h"
#include "trevask/link/serial_device.h"
#include "trevask/link/serial_port.h"
#include "trevask/link/serial_transport.h"
#include "trevask/link/transport.h"

// The whole link to one receiver, wired once: the port, the packets on it and
// the handshake that reads the receiver's replies. The jobs (upload, erase,
// download) talk to the receiver through this and nothing else. A map set
// written to an image file (-l) never builds one.
//
// Waiting on a real line: replies come late and in bursts (a receiver's
// turnaround, an adapter's latency timer), so no step decides on a few
// milliseconds that nothing will come. A step that expects a packet awaits
// that packet for its own time-out in seconds (await); a step that clears the
// line ends once the line has been quiet for the guard time (drain); a step
// that waits for the receiver to finish a long task of its own (an erase,
// storing the maps) ends the moment it speaks again (awaitBytes).
//
// The jobs take nothing but this: the console and the clock they use are the
// link's.
class ReceiverLink final : public PacketExchange {
public:
    ReceiverLink(SerialDeviceOpener& opener, Console& console, Clock& clock);
    ReceiverLink(const ReceiverLink&) = delete;
    ReceiverLink& operator=(const ReceiverLink&) = delete;

    Console& console() { return console_; }
    Clock& clock() { return clock_; }

    // --- the port ---
    bool open(const std::string& name);
    void close() override;
    bool isOpen() const { return port_.isOpen(); }
    // Why open failed: the system's error code (EACCES, ENOENT, ...).
    int lastOpenError() const { return serial_.lastOpenError(); }
    // The local line speed; 0 when no port is open.
    uint32_t speed() const { return port_.speed(); }
    // The two steps of a local speed change (SerialPort::readSettings and
    // writeSettings); each can fail on its own.
    bool changesSpeed() const override { return true; }
    bool readSettings() override { return serial_.readSettings(); }
    bool writeSettings(uint32_t bitsPerSecond) override { return serial_.writeSettings(bitsPerSecond); }

    // --- packets (PacketLink's contracts) ---
    void setVerbose(bool verbose) { serial_.setVerbose(verbose); }
    // Frames and writes one packet without waiting for anything
    // (PacketLink::sendPacket); gives the point it was sent at.
    PacketMark send(const uint8_t* bytes, size_t count, std::string_view label);
    PacketMark send(std::initializer_list<uint8_t> bytes, std::string_view label)
    {
        return send(bytes.begin(), bytes.size(), label);
    }
    // Takes one good packet (PacketLink::receivePacket).
    bool receive(bool allowResend, int timeoutSeconds) { return packets_.receivePacket(allowResend, timeoutSeconds); }
    ReceivedPacket lastPacket() const { return packets_.lastPacket(); }
    uint8_t lastPacketId() const { return packets_.lastPacketId(); }
    AckState ackState() const { return packets_.ackState(); }
    void setAckState(AckState state) { packets_.setAckState(state); }
    ReceiveMode receiveMode() const override { return packets_.receiveMode(); }

    // Sends a packet and waits for its verdict, the first packet taken after
    // the send (a device text aside): Accepted for an acknowledgement,
    // Refused for a negative one, Answered for any other packet (handled as
    // any packet is). A wait of more than `rule.ackTimeoutSeconds` whole
    // seconds of silence runs out; then nothing goes out until the line has
    // been quiet for the guard time, so a late reply is taken off the line
    // there and never read as the answer to what follows, and the same
    // packet goes out again ("Re-send"), `rule.sends` times in all. A packet
    // that went out more than once is answered more than once: once its
    // verdict came, the line is cleared of the answers to the earlier sends
    // too. NoAnswer when every send went unanswered.
    using PacketExchange::deliver;
    Delivery deliver(const uint8_t* bytes, size_t count, std::string_view label, const SendRule& rule) override;
    PacketMark mark() const override { return packets_.packetsTaken(); }
    using PacketExchange::request;
    Delivery request(const uint8_t* bytes, size_t count, std::string_view label, const SendRule& rule) override;
    // How often the last deliver or request sent its packet.
    int lastSends() const { return lastSends_; }
    // How many packets with `id` were taken in all.
    uint64_t countOf(uint8_t id) const { return packets_.countOf(id); }

    // --- waiting on a real line ---
    // True when a packet with `id` came after `since`, whether it was taken
    // by this call or by an earlier receive. Until it comes, takes packets
    // with receive(allowResend, timeoutSeconds), each handled as any packet
    // is (acknowledged, dispatched); false when a receive gives up (silence
    // after its re-sends) or when `timeoutSeconds` passed while only other
    // packets came.
    bool await(PacketMark since, uint8_t id, bool allowResend, int timeoutSeconds);
    std::optional<ReceivedPacket> awaitReply(PacketMark since, std::optional<uint8_t> id, int timeoutSeconds) override;
    // The same for either of two ids; gives the one that came, the later when
    // both did.
    std::optional<uint8_t> awaitEither(PacketMark since, uint8_t first, uint8_t second, bool allowResend,
                                       int timeoutSeconds);
    // Clears the line: takes packets with receive(allowResend, timeoutSeconds)
    // as long as they come, and ends once the line has been quiet for the
    // guard time. Gives up after `timeoutSeconds` when packets keep coming.
    void drain(bool allowResend, int timeoutSeconds) override;
    // The quiet time a drain waits for at the current line speed.
    uint32_t quietGuardMs() const { return quietLineGuardMs(port_.speed()); }
    // Waits for the receiver to speak again after a long task of its own (an
    // erase, storing the maps): up to `intervals` intervals of `intervalMs`,
    // ending the moment bytes arrive. `onInterval(n)`, when given, is called
    // for each interval n (from 1) as it ends or is cut short by the bytes, so
    // a step can show it is alive. True when bytes arrived, false after all
    // intervals passed in silence; takes nothing from the line. Raises
    // InterruptedError when Ctrl-C or SIGTERM came in the meantime.
    bool awaitBytes(int intervals, uint32_t intervalMs, const std::function<void(int)>& onInterval = {});
    // True when bytes have arrived and not been taken; waits for nothing.
    bool bytesWaiting() { return port_.refillReadBuffer() != 0; }

    // --- what the receiver told, and the requests that ask it ---
    DeviceHandshake& handshake() { return handshake_; }
    const DeviceReport& report() const { return handshake_.report(); }
    int16_t memoryRegion() const { return handshake_.report().memoryRegion; }

    // After an interruption: asks a receiver that was switched to a faster
    // speed back to 9600, as far as it still answers. Raises nothing.
    void returnToStartSpeed();

private:
    // The jobs set a mode only through ReceiveModeScope, which puts it back;
    // the handshake sets it through PacketExchange with a guard of its own.
    friend class ReceiveModeScope;
    void setReceiveMode(ReceiveMode mode) override { packets_.setReceiveMode(mode); }

    // The serial transport, and its port and framing for the steps that are
    // serial only.
    SerialTransport serial_;
    SerialPort& port_;
    PacketLink& packets_;
    DeviceHandshake handshake_;
    Console& console_;
    Clock& clock_;
    int lastSends_ = 0;
};

// Sets how the link reads incoming packets for the life of the scope and
// restores the mode before it however the scope ends. The end of a transfer
// also asks the receiver back to 9600; that request may fail and raise, so it
// is an explicit step (endAt9600), never the destructor's.
class ReceiveModeScope {
public:
    ReceiveModeScope(ReceiverLink& link, ReceiveMode mode);
    ~ReceiveModeScope();
    ReceiveModeScope(const ReceiveModeScope&) = delete;
    ReceiveModeScope& operator=(const ReceiveModeScope&) = delete;

    // Restores the mode before the scope now; the destructor then does nothing.
    void end();
    // end(), then asks the receiver back to 9600 (the local
    // port follows its reply). Raises what requestLinkSpeed raises.
    void endAt9600();

private:
    ReceiverLink& link_;
    const ReceiveMode previous_;
    bool ended_ = false;
};
