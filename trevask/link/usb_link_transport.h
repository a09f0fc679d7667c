#pragma once

#include <memory>
#include <optional>

#include "trevask/core/clock.h"
#include "trevask/core/console.h"
#include "trevask/link/transport.h"
#include "trevask/link/usb_device.h"
#include "trevask/link/usb_transport.h"

// The receiver link's transport over USB: Garmin's USB packets through the
// device seam. The bus delivers a packet whole or reports an error, so a send
// that was written is Accepted (there are no acknowledgements), one the bus
// would not take is NoAnswer, and there is no line speed (speedControl is
// null). An unplugged receiver raises ReceiverDisconnectedError from
// whichever call finds it.
class UsbLinkTransport final : public Transport {
public:
    // Over `device`, opened; startSession comes before anything else
    // (openUsbReceiver does both).
    UsbLinkTransport(std::unique_ptr<UsbDevice> device, Console& console, Clock& clock);

    // Starts the session; false with `status` when the receiver did not.
    bool startSession(uint32_t timeoutMs, UsbStatus& status);
    uint32_t unitId() const { return usb_.unitId(); }

    // Writes at most for one packet whose writes time out with nothing moved.
    static constexpr int writeAttempts = 4;

    // A packet the bus takes is Accepted; one whose write timed out with
    // nothing moved is written again, up to writeAttempts writes in all (the
    // rule is about acknowledgements, which USB has none of). lastSends
    // counts the write that moved it: 1, or 0 when none did.
    Delivery send(const uint8_t* packet, size_t count, std::string_view label, const SendRule& rule) override;
    int lastSends() const override { return lastSends_; }
    std::optional<TransportPacket> receive(uint64_t deadlineMs) override;
    bool waitForData(uint64_t deadlineMs) override;
    void drain(uint32_t quietMs, uint64_t deadlineMs) override;
    void setVerbose(bool verbose) override { verbose_ = verbose; }
    void close() override;

private:
    // The next application packet by `deadlineMs`, one already taken by
    // waitForData first.
    std::optional<UsbPacket> next(uint64_t deadlineMs);
    [[noreturn]] void disconnected();

    std::unique_ptr<UsbDevice> device_;
    Console& console_;
    Clock& clock_;
    UsbTransport usb_;
    std::optional<UsbPacket> held_;
    bool verbose_ = false;
    int lastSends_ = 0;
};

// Opens the receiver at `address` on `bus` and starts its session (up to
// `sessionTimeoutMs`). Null with `status` saying why when it cannot: the
// bus's status for a refused open (Access without the udev rule), Timeout
// when the receiver never started the session.
std::unique_ptr<UsbLinkTransport> openUsbReceiver(UsbBus& bus, const UsbDeviceAddress& address, Console& console,
                                                  Clock& clock, uint32_t sessionTimeoutMs, UsbStatus& status);
