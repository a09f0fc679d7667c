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

// The whole link to one receiver, wired once: the port, the packets on it and
// the handshake that reads the receiver's replies. The jobs (upload, erase,
// download) talk to the receiver through this and nothing else. In file mode
// nothing is opened and the handshake requests succeed without sending.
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
    ReceiverLink(SerialDeviceOpener& opener, Console& console, Clock& clock, OutputMode outputMode);
    ReceiverLink(const ReceiverLink&) = delete;
    ReceiverLink& operator=(const ReceiverLink&) = delete;

    bool fileMode() const { return outputMode_ == OutputMode::File; }
    Console& console() { return console_; }
    Clock& clock() { return clock_; }

    // --- the port (file mode: open succeeds without opening anything) ---
    bool open(const std::string& name);
    void close() override;
    bool isOpen() const { return port_.isOpen(); }
    // Why open failed: the system's error code (EACCES, ENOENT, ...).
    int lastOpenError() const { return port_.lastOpenError; }
    // The local line speed; 0 when no port is open.
    uint32_t speed() const { return port_.speed(); }
    // The two steps of a local speed change (SerialPort::readSettings and
    // writeSettings); each can fail on its own.
    bool readSettings() override { return port_.readSettings(); }
    bool writeSettings(uint32_t bitsPerSecond) override { return port_.writeSettings(bitsPerSecond); }

    // --- packets (PacketLink's contracts) ---
    void setVerbose(bool verbose) { packets_.setVerbose(verbose); }
    using PacketExchange::send;
    PacketMark send(const uint8_t* bytes, size_t count, std::string_view label) override;
    bool receive(bool allowResend, int timeoutSeconds) override
    {
        return packets_.receivePacket(allowResend, timeoutSeconds);
    }
    ReceivedPacket lastPacket() const { return packets_.lastPacket(); }
    // The mark of now: the packets taken so far (PacketLink::packetsTaken).
    // Equal marks before and after a step: the receiver said nothing.
    PacketMark mark() const { return packets_.packetsTaken(); }
    uint8_t lastPacketId() const { return packets_.lastPacketId(); }
    AckState ackState() const override { return packets_.ackState(); }
    void setAckState(AckState state) override { packets_.setAckState(state); }
    ReceiveMode receiveMode() const override { return packets_.receiveMode(); }

    // --- waiting on a real line ---
    // True when a packet with `id` came after `since`, whether it was taken
    // by this call or by an earlier receive. Until it comes, takes packets
    // with receive(allowResend, timeoutSeconds), each handled as any packet
    // is (acknowledged, dispatched); false when a receive gives up (silence
    // after its re-sends) or when `timeoutSeconds` passed while only other
    // packets came.
    bool await(PacketMark since, uint8_t id, bool allowResend, int timeoutSeconds) override;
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

    SerialPort port_;
    PacketLink packets_;
    DeviceHandshake handshake_;
    Console& console_;
    Clock& clock_;
    const OutputMode outputMode_;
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
    // end(), then in device mode asks the receiver back to 9600 (the local
    // port follows its reply). Raises what requestLinkSpeed raises.
    void endAt9600();

private:
    ReceiverLink& link_;
    const ReceiveMode previous_;
    bool ended_ = false;
};
