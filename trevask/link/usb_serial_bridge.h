#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "trevask/core/clock.h"
#include "trevask/link/serial_device.h"
#include "trevask/link/usb_device.h"
#include "trevask/link/usb_transport.h"

// The USB transport under today's packet link: the link writes serial frames
// and reads serial frames; this turns each frame the link writes into one USB
// packet and each USB packet that comes into a frame the link reads.
//
// What the serial line has and USB has not is settled here:
// - acknowledgements: the bus delivers a packet whole or reports an error, so
//   a packet the bus took is acknowledged to the link at once, and the link's
//   own acknowledgements and refusals are not sent;
// - speeds: there are none; a speed request is answered with the speed asked
//   and the polls that check it are acknowledged, without reaching the
//   receiver, and the local settings always succeed.
// A packet the bus did not take is not acknowledged: the link's own time-out
// sends it again. An unplugged receiver raises TrevaskError("The receiver was
// disconnected") from whichever call finds it.
class UsbSerialBridge final : public SerialDevice {
public:
    UsbSerialBridge(std::unique_ptr<UsbDevice> device, Clock& clock);

    UsbTransport& transport() { return transport_; }

    int32_t bytesWaiting() override;
    bool waitReadable(Clock& clock, uint32_t timeoutMs) override;
    size_t read(uint8_t* destination, size_t count) override;
    size_t writeAndDrain(const uint8_t* bytes, size_t count) override;
    bool readSettings() override { return true; }
    bool writeSettings(uint32_t bitsPerSecond) override;
    uint32_t speed() const override { return speed_; }

private:
    void onHostFrame(const std::vector<uint8_t>& body);
    void queueFrame(uint8_t id, const std::vector<uint8_t>& data);
    void receiveFor(uint32_t timeoutMs);
    [[noreturn]] void disconnected();

    std::unique_ptr<UsbDevice> device_;
    UsbTransport transport_;
    std::deque<uint8_t> readable_;
    // The frame the link is writing, unstuffed, DLE and ETX left out.
    std::vector<uint8_t> frame_;
    bool inFrame_ = false;
    bool escape_ = false;
    uint32_t speed_ = 9600;
};

// Opens "USB" (the first receiver) or "USB:bus:device" through `bus`, starts
// the session and hands the link a bridge to it; any other name goes to
// `serial`. A receiver that cannot be opened gives the system error the
// serial ports would: EACCES (no udev rule), ENODEV (none or unplugged),
// ETIMEDOUT (no session), EBUSY, EIO.
class UsbOrSerialOpener final : public SerialDeviceOpener {
public:
    // How long a receiver gets to start its session.
    static constexpr uint32_t sessionTimeoutMs = 5000;

    UsbOrSerialOpener(UsbBus& bus, SerialDeviceOpener& serial, Clock& clock);

    std::unique_ptr<SerialDevice> open(const std::string& name, int& systemError) override;
    std::string owningGroup(const std::string& name) override;

    // The receiver the last open took, and its unit id from the session.
    const UsbDeviceAddress& openedAddress() const { return opened_; }
    uint32_t unitId() const { return unitId_; }
    // The status of the last USB open that failed.
    UsbStatus lastStatus() const { return lastStatus_; }

private:
    UsbBus& bus_;
    SerialDeviceOpener& serial_;
    Clock& clock_;
    UsbDeviceAddress opened_;
    uint32_t unitId_ = 0;
    UsbStatus lastStatus_ = UsbStatus::Ok;
};

// True for "USB" and "USB:bus:device", in any case.
bool isUsbPortName(const std::string& name);
// "USB:1:5" for the receiver at bus 1, device 5.
std::string usbPortName(const UsbDeviceAddress& address);
