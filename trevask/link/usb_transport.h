#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "trevask/core/clock.h"
#include "trevask/link/usb_device.h"
#include "trevask/link/usb_packet.h"

// Application packets to and from a Garmin receiver over USB. The bus itself
// delivers transfers whole or reports an error, so there is no framing to
// check, no acknowledgement and no speed: a packet goes out as one bulk
// transfer; the receiver says on the interrupt endpoint that data waits, and
// the bulk endpoint is then read until a short transfer. Every wait has a
// deadline on the clock; nothing here retries a packet (that is the caller's
// rule, as on the serial line).
class UsbTransport {
public:
    // How long one transfer may take before it counts as not done. A
    // receiver answers in milliseconds; a bus that holds a transfer this long
    // is stuck, and the caller's own time-out decides what follows.
    static constexpr uint32_t transferTimeoutMs = 2000;
    // The longest single wait on the interrupt endpoint, so that the caller's
    // deadline is looked at often enough.
    static constexpr uint32_t interruptSliceMs = 100;
    // A stalled endpoint is cleared and the transfer tried again this often.
    static constexpr int maxStallsInARow = 3;

    UsbTransport(UsbDevice& device, Clock& clock);

    // Starts the session: sends Start Session and waits up to `timeoutMs` for
    // Session Started, asking again each second. Ok with unitId() set;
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
    // One wait of up to `sliceMs` on the interrupt endpoint; what it
    // announces is read from the bulk endpoint and queued.
    UsbStatus pollInterrupt(uint32_t sliceMs);
    // Reads the bulk endpoint until a short transfer or `deadline`.
    UsbStatus readBulkUntilShort(uint64_t deadline);
    UsbStatus failed(UsbStatus status);
    std::optional<UsbPacket> takeQueued(bool applicationOnly);

    UsbDevice& device_;
    Clock& clock_;
    UsbPacketReader bulk_;
    UsbPacketReader interrupt_;
    std::deque<UsbPacket> queued_;
    uint32_t unitId_ = 0;
    bool disconnected_ = false;
    bool bulkOwed_ = false;
    uint64_t transfers_ = 0;
};
