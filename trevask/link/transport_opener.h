#pragma once

#include <memory>
#include <string>

#include "trevask/core/clock.h"
#include "trevask/core/console.h"
#include "trevask/link/serial_device.h"
#include "trevask/link/transport.h"

// Opens the transport a port name stands for: a serial port by its name, a
// USB receiver by "USB" (see UsbOrSerialTransportOpener).
class TransportOpener {
public:
    virtual ~TransportOpener() = default;
    // The transport, ready for packets; null with `systemError` set (EACCES,
    // ENOENT, ENODEV, ...) when it cannot be opened.
    virtual std::unique_ptr<Transport> open(const std::string& name, int& systemError) = 0;
    // The group that owns the port `name` (for the dialout hint); "" when it
    // cannot be told or does not apply.
    virtual std::string owningGroup(const std::string&) { return {}; }
};

// Every name is a serial port, opened through `devices`.
class SerialTransportOpener final : public TransportOpener {
public:
    SerialTransportOpener(SerialDeviceOpener& devices, Console& console, Clock& clock)
        : devices_(devices), console_(console), clock_(clock)
    {}

    std::unique_ptr<Transport> open(const std::string& name, int& systemError) override;
    std::string owningGroup(const std::string& name) override { return devices_.owningGroup(name); }

private:
    SerialDeviceOpener& devices_;
    Console& console_;
    Clock& clock_;
};
