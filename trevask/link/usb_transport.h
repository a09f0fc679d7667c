#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "trevask/core/clock.h"
#include "trevask/link/usb_device.h"
#include "trevask/link/usb_packet.h"

// Application packets to and from a Garmin receiver over USB. The bus itself
// delivers transfers whole or reports an error, so there is no framing to
// check, no acknowledgement and no speed. Every wait has a deadline on the
// clock; nothing here retries a packet (that is the caller's rule, as on the
// serial line).
//
// Reading, as the protocol has it: any packet may come on the interrupt pipe.
// "Data available" there switches to the bulk pipe, which is then read one
// transfer at a time until a zero-length transfer ends the reply; then back
// to the interrupt pipe. A bulk pipe that says nothing for bulkWaitMs goes
// back to the interrupt pipe too (an announcement with nothing behind it, or
// one said twice, costs that once), and until the reply's zero-length end
// comes the bulk pipe is looked at again before each wait on the interrupt
// pipe, so the rest of a reply that comes late is still read. A packet left
// short of its bytes is dropped at its reply's end or when the next
// announcement starts another reply. Packets are cut from the transfers by
// UsbTransferReader; undocumented ones are dropped.
//
// Writing: a packet goes out as one bulk transfer, followed by a zero-length
// one when its length is a multiple of the endpoint's packet size.
class UsbTransport {
public:
    // How long one transfer may take before it counts as not done. A
    // receiver answers in milliseconds; a bus that holds a transfer this long
    // is stuck, and the caller's own time-out decides what follows.
    static constexpr uint32_t transferTimeoutMs = 2000;
    // The longest single wait on the interrupt endpoint, so that the caller's
    // deadline is looked at often enough.
    static constexpr uint32_t interruptSliceMs = 100;
    // How long the bulk pipe may say nothing after an announcement before
    // the reply is taken as ended.
    static constexpr uint32_t bulkWaitMs = 100;
    // Before the session starts, packets left from an earlier one are taken
    // off both pipes until each has been quiet this long.
    static constexpr uint32_t clearGuardMs = 50;
    // A stalled endpoint is cleared and the transfer tried again this often.
    static constexpr int maxStallsInARow = 3;
    // One transfer in takes this much: a reply's long packets whole.
    static constexpr size_t readBytes = 4096;

    UsbTransport(UsbDevice& device, Clock& clock);

    // Where the packets dropped are told (the -v trace); none by default.
    void setProblemSink(std::function<void(const std::string&)> sink) { problemSink_ = std::move(sink); }

    // Starts the session: takes what an earlier session left on the pipes,
    // sends Start Session and waits up to `timeoutMs` for Session Started,
    // asking again each second. Ok with unitId() set from that reply;
    // Timeout when the receiver never answered; another status when the bus
    // failed.
    UsbStatus startSession(uint32_t timeoutMs);
    uint32_t unitId() const { return unitId_; }

    // Sends one application packet. Timeout only when nothing of it moved,
    // so it can go again whole; Other when part of it did.
    UsbStatus send(uint16_t id, const uint8_t* data, size_t count);
    // The next application packet, waiting up to `timeoutMs` for it. Nothing
    // with `status` Timeout when none came; NoDevice once the receiver is
    // gone (every later call says the same at once).
    std::optional<UsbPacket> receive(uint32_t timeoutMs, UsbStatus& status);

    bool disconnected() const { return disconnected_; }
    // Transfers done so far, each direction and endpoint counted.
    uint64_t transfers() const { return transfers_; }

private:
    // One read on whichever pipe is due, waiting at most until `deadline`
    // (once at least). What it brings is queued.
    UsbStatus step(uint64_t deadline);
    UsbStatus readBulk(uint32_t waitMs, bool& ended);
    UsbStatus readInterrupt(uint32_t waitMs);
    // Counts a read and settles what its status alone decides: a stall
    // cleared, nothing come, or a failure. Nothing when its bytes are to be read.
    std::optional<UsbStatus> settle(const UsbTransferResult& got);
    // Takes what earlier sessions left on both pipes.
    UsbStatus clearPipes();
    void queue(std::vector<UsbPacket>& packets, bool announcementsCount);
    void tell(std::vector<std::string>& problems);
    UsbStatus failed(UsbStatus status);
    std::optional<UsbPacket> takeQueued(bool applicationOnly);

    UsbDevice& device_;
    Clock& clock_;
    UsbTransferReader bulk_;
    UsbTransferReader interrupt_;
    std::deque<UsbPacket> queued_;
    std::function<void(const std::string&)> problemSink_;
    uint32_t unitId_ = 0;
    bool disconnected_ = false;
    bool replyOpen_ = false;    // announced; its zero-length end not read yet
    bool bulkUnended_ = false;  // a reply taken as ended without its zero-length end
    uint64_t transfers_ = 0;
};
