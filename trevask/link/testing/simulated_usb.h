#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/gpsim/usb_receiver.h"
#include "trevask/core/testing/virtual_clock.h"
#include "trevask/link/usb_device.h"

// What the bus does to one transfer, counted over every transfer of the run
// (bulk and interrupt, both directions) from 1.
enum class UsbFault {
    None,
    Drop,    // the Nth transfer times out; nothing moves
    Stall,   // the Nth transfer stalls; its endpoint stays halted until cleared
    Late,    // at the Nth transfer the receiver stops for lateMs; all it has to send comes that late
    Unplug,  // from the Nth transfer on, the receiver is gone
};

const char* usbFaultName(UsbFault fault);

// Garmin USB receivers on a simulated bus, answered by gpsim's receiver model
// on the virtual clock: the project's USB seam without libusb or umockdev. A
// transfer that waits lets virtual time pass up to its time-out or to the
// moment the receiver has something, whichever is first.
class SimulatedUsb final : public UsbBus {
public:
    static constexpr uint64_t lateMs = 3000;

    SimulatedUsb(VirtualClock& clock, ReceiverConfig config = {}, FaultPlan faults = {}, UsbFaultPlan usbFaults = {},
                 UsbFault fault = UsbFault::None, int faultTransfer = 0, UsbSending way = UsbSending::Announced);

    UsbReceiver& receiver() { return receiver_; }
    // Further receivers listed after the first (they never open).
    void setReceiverCount(int count) { receiverCount_ = count; }
    // Fails every open with this status instead of opening.
    void failOpens(UsbStatus status) { openFailure_ = status; }

    bool available() const override { return true; }
    std::vector<UsbDeviceAddress> receivers() override;
    std::unique_ptr<UsbDevice> open(const UsbDeviceAddress& address, UsbStatus& status) override;

    int transfers() const { return transfers_; }
    bool faultReached() const { return faultReached_; }
    int opens() const { return opens_; }
    int closes() const { return closes_; }
    const std::string& log() const { return log_; }

    // Used by the opened device.
    enum class Endpoint { BulkIn, BulkOut, Interrupt };
    UsbTransferResult transfer(Endpoint endpoint, uint8_t* bytes, size_t count, uint32_t timeoutMs);
    UsbStatus clearHalt();
    void closed();

private:
    // True when the fault strikes this transfer (already counted).
    bool strikes(UsbFault kind) const;

    VirtualClock& clock_;
    std::string log_;
    UsbReceiver receiver_;
    UsbFault fault_;
    int faultTransfer_;
    int receiverCount_ = 1;
    UsbStatus openFailure_ = UsbStatus::Ok;
    int transfers_ = 0;
    bool faultReached_ = false;
    bool halted_ = false;
    bool unplugged_ = false;
    int opens_ = 0;
    int closes_ = 0;
};
