#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "trevask/core/clock.h"
#include "trevask/core/console.h"
#include "trevask/link/transport_opener.h"
#include "trevask/link/usb_device.h"

// Opens "USB" (the first receiver) or "USB:bus:device" through `bus`, starts
// its session and hands the link a USB transport; any other name is a serial
// port, opened through `serial`. A receiver that cannot be opened gives the
// system error a serial port would: EACCES (no udev rule), ENODEV (none or
// unplugged), ETIMEDOUT (no session), EBUSY, EIO.
class UsbOrSerialTransportOpener final : public TransportOpener {
public:
    // How long a receiver gets to start its session.
    static constexpr uint32_t sessionTimeoutMs = 5000;

    UsbOrSerialTransportOpener(UsbBus& bus, TransportOpener& serial, Console& console, Clock& clock);

    std::unique_ptr<Transport> open(const std::string& name, int& systemError) override;
    std::string owningGroup(const std::string& name) override;

    // The receiver the last open took, and its unit id from the session.
    const UsbDeviceAddress& openedAddress() const { return opened_; }
    uint32_t unitId() const { return unitId_; }
    // The status of the last USB open that failed.
    UsbStatus lastStatus() const { return lastStatus_; }

private:
    UsbBus& bus_;
    TransportOpener& serial_;
    Console& console_;
    Clock& clock_;
    UsbDeviceAddress opened_;
    uint32_t unitId_ = 0;
    UsbStatus lastStatus_ = UsbStatus::Ok;
};

// True for "USB" and "USB:bus:device", in any case.
bool isUsbPortName(const std::string& name);
// "USB:1:5" for the receiver at bus 1, device 5.
std::string usbPortName(const UsbDeviceAddress& address);
