#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "trevask/core/clock.h"
#include "trevask/core/console.h"
#include "trevask/core/receive_mode.h"
#include "trevask/link/device_handshake.h"
#include "trevask/link/packet_exchange.h"
#include "trevask/link/packet_link.h"
#include "trevask/link/serial_device.h"
#include "trevask/link/serial_transport.h"
#include "trevask/link/transport.h"
#include "trevask/link/transport_opener.h"

// The whole link to one receiver, wired once: the transport that carries its
// packets (the serial line or USB, opened by name), the packets taken from it,
// numbered and kept by id, and the handshake that reads the receiver's
// replies. The jobs (upload, erase, download) talk to the receiver through
// this and nothing else, the same over either transport. A map set written to
// an image file (-l) never builds one.
//
// Waiting on a real line: replies come late and in bursts (a receiver's
// turnaround, an adapter's latency timer), so no step decides on a few
// milliseconds that nothing will come. A step that expects a packet awaits
// that packet for its own time-out in seconds (awaitReply); a step that
// clears the line ends once the line has been quiet for the guard time
// (drain); a step that waits for the receiver to finish a long task of its
// own (an erase, storing the maps) ends the moment it speaks (awaitBytes).
//
// The jobs take nothing but this: the console and the clock they use are the
// link's.
// What a text the receiver sends (packet 0x6D) is printed after.
inline constexpr const char* deviceTextPrefix = "GPS says: ";

class ReceiverLink final : public PacketExchange {
public:
    // Ports and receivers by name, through `opener`.
    ReceiverLink(TransportOpener& opener, Console& console, Clock& clock);
    // Serial ports only, through `serialPorts`.
    ReceiverLink(SerialDeviceOpener& serialPorts, Console& console, Clock& clock);
    ReceiverLink(const ReceiverLink&) = delete;
    ReceiverLink& operator=(const ReceiverLink&) = delete;

    Console& console() { return console_; }
    Clock& clock() { return clock_; }

    // --- the transport ---
    // Opens the port or receiver `name` (closing any open before); false
    // with lastOpenError set when it cannot be.
    bool open(const std::string& name);
    void close() override;
    bool isOpen() const { return transport_ != nullptr; }
    // Why open failed: the system's error code (EACCES, ENOENT, ...).
    int lastOpenError() const { return lastOpenError_; }
    // The local line speed; 0 when nothing is open or the transport has no
    // speed of its own (USB).
    uint32_t speed() const;
    // Whether the line has a speed that follows the receiver's (serial).
    bool changesSpeed() const override;
    // The two steps of a local speed change; each can fail on its own, and
    // both fail on a line without a speed.
    bool readSettings() override;
    bool writeSettings(uint32_t bitsPerSecond) override;
    void setVerbose(bool verbose);

    // --- packets ---
    // Sends a packet and waits for its verdict, the first packet taken after
    // the send (a device text aside): Accepted for an acknowledgement (over
    // USB: written whole), Refused for a negative one, Answered for any
    // other packet (taken as any packet is). A wait of more than
    // `rule.ackTimeoutSeconds` whole seconds of silence runs out; then
    // nothing goes out until the line has been quiet for the guard time, so
    // a late reply is taken off the line there and never read as the answer
    // to what follows, and the same packet goes out again ("Re-send"),
    // `rule.sends` times in all. A packet that went out more than once is
    // answered more than once: once its verdict came, the line is cleared of
    // the answers to the earlier sends too. NoAnswer when every send went
    // unanswered. Every packet taken on the way is numbered and kept.
    using PacketExchange::deliver;
    Delivery deliver(const uint8_t* bytes, size_t count, std::string_view label, const SendRule& rule) override;
    using PacketExchange::request;
    Delivery request(const uint8_t* bytes, size_t count, std::string_view label, const SendRule& rule) override;
    // How often the last deliver or request sent its packet.
    int lastSends() const { return lastSends_; }
    // Whether the last deliver or request sent its packet again after a wait
    // for its verdict ran out. Each send that reached the receiver may then be
    // answered, so an answer cannot be told for which send it is. (A send
    // refused with a NAK was not taken and is answered by nothing.)
    bool lastSentAfterSilence() const { return lastSentAfterSilence_; }

    // The mark of now: the packets taken so far, acknowledgements included.
    // Equal marks before and after a step: the receiver said nothing.
    PacketMark mark() const override { return packetsTaken_; }
    // How many packets with `id` were taken in all.
    uint64_t countOf(uint16_t id) const;

    // The next packet, whatever it is, waiting up to `timeoutSeconds` for
    // it; nothing when none came.
    std::optional<ReceivedPacket> next(int timeoutSeconds);
    // The last packet with `id` taken after `since` (with no id: the last
    // reply of any kind, an acknowledgement or a text aside), taking packets
    // until one has come, for at most `timeoutSeconds`; nothing when none
    // came by then.
    std::optional<ReceivedPacket> awaitReply(PacketMark since, std::optional<uint16_t> id,
                                             int timeoutSeconds) override;
    // The same for either of two ids; the one that came, the later when
    // both did.
    std::optional<ReceivedPacket> awaitEither(PacketMark since, uint16_t first, uint16_t second, int timeoutSeconds);
    // Clears the line: takes packets as long as they come, and ends once the
    // line has been quiet for the guard time. Gives up after `timeoutSeconds`
    // when packets keep coming.
    void drain(int timeoutSeconds) override;
    // The quiet time a drain waits for at the current line speed.
    uint32_t quietGuardMs() const { return quietLineGuardMs(speed()); }
    // Waits for the receiver to speak again after a long task of its own (an
    // erase, storing the maps): up to `intervals` intervals of `intervalMs`,
    // ending the moment it does. `onInterval(n)`, when given, is called for
    // each interval n (from 1) as it ends or is cut short, so a step can show
    // it is alive. True when something arrived, false after all intervals
    // passed in silence; takes nothing. Raises InterruptedError when Ctrl-C
    // or SIGTERM came in the meantime.
    bool awaitBytes(int intervals, uint32_t intervalMs, const std::function<void(int)>& onInterval = {});

    // --- what the receiver told, and the requests that ask it ---
    DeviceHandshake& handshake() { return handshake_; }
    const DeviceReport& report() const { return handshake_.report(); }
    int16_t memoryRegion() const { return handshake_.report().memoryRegion; }

    ReceiveMode receiveMode() const override { return receiveMode_; }

    // After a failure: asks a receiver that was switched to a faster
    // speed back to 9600, as far as it still answers. Raises nothing; does
    // nothing on a line without a speed.
    void returnToStartSpeed();
    // The same after Ctrl-C, SIGTERM or SIGHUP, within briefCleanUpMs
    // whatever the receiver does (it may still be sending a file, or have
    // fallen silent): one request for 9600, its reply awaited until then,
    // and the port back at 9600. A run asked to end thus ends within 2 s,
    // inside the grace Kelvane gives before it kills.
    void returnToStartSpeedBriefly();
    static constexpr uint32_t briefCleanUpMs = 1500;

private:
    // The jobs set a mode only through ReceiveModeScope, which puts it back;
    // the handshake sets it through PacketExchange with a guard of its own.
    friend class ReceiveModeScope;
    void setReceiveMode(ReceiveMode mode) override { receiveMode_ = mode; }

    // Numbers and keeps a packet taken; shows a text from the receiver in
    // Normal mode. Gives it as the caller's data.
    ReceivedPacket note(TransportPacket&& packet);
    // Notes the packets the last send took.
    void noteHeld();
    // Takes and notes the next packet, by `deadlineMs` at the latest; false
    // when none came.
    bool takeBy(uint64_t deadlineMs);
    // The last packet with `id` kept (all zeros when none came).
    ReceivedPacket kept(uint16_t id) const;
    uint64_t lastNumberOf(uint16_t id) const;
    uint64_t deadlineIn(int timeoutSeconds) const;

    std::unique_ptr<TransportOpener> ownOpener_;
    TransportOpener& opener_;
    std::unique_ptr<Transport> transport_;
    int lastOpenError_ = 0;
    bool verbose_ = false;
    ReceiveMode receiveMode_ = ReceiveMode::Normal;
    DeviceHandshake handshake_;
    Console& console_;
    Clock& clock_;
    int lastSends_ = 0;
    bool lastSentAfterSilence_ = false;

    struct Kept {
        uint64_t number = 0;
        uint64_t count = 0;
        ReceivedPacket packet;
    };
    uint64_t packetsTaken_ = 0;
    std::unordered_map<uint16_t, Kept> kept_;
    uint64_t lastReplyNumber_ = 0;
    uint16_t lastReplyId_ = 0;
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
    // end(), then asks the receiver back to 9600 (the local port follows its
    // reply). False when the request got no answer at all; raises what
    // requestLinkSpeed raises.
    bool endAt9600();

private:
    ReceiverLink& link_;
    const ReceiveMode previous_;
    bool ended_ = false;
};
