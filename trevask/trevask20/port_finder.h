#pragma once

#include <functional>
#include <string>
#include <vector>

#include "trevask/core/clock.h"
#include "trevask/link/serial_device.h"

// The serial ports a machine offers, as device paths. Behind an interface so
// tests hand in pseudo-terminals and fake sysfs trees.
class PortCandidates {
public:
    virtual ~PortCandidates() = default;
    // The ports worth probing for a receiver, in the order to probe them.
    virtual std::vector<std::string> serialPorts() = 0;
    // The ttys whose driver is the kernel's garmin_gps (Garmin USB receivers).
    virtual std::vector<std::string> garminUsbPorts() = 0;
};

// Reads the machine: ports from the device folder, drivers from sysfs. The
// roots are "/sys" and "/dev" for real, folders of a fake tree in tests.
class SystemPortCandidates : public PortCandidates {
public:
    explicit SystemPortCandidates(std::string sysfsRoot = "/sys", std::string devRoot = "/dev");

    // Garmin USB ttys first, then /dev/serial/by-id/*, ttyUSB*, ttyACM*, and
    // the ttyS* that sysfs reports as real UARTs; each device once, under the
    // first name found for it.
    std::vector<std::string> serialPorts() override;
    std::vector<std::string> garminUsbPorts() override;

private:
    std::vector<std::string> devicesNamed(const std::string& prefix) const;
    bool isRealUart(const std::string& ttyName) const;

    std::string sysfsRoot_;
    std::string devRoot_;
};

// Probes `candidates` in order, each with the receiver's first request and a
// deadline of `timeoutSeconds`; gives the first that answers, or "" when none
// does. `tried` is told of each candidate before it is probed.
std::string findAnsweringPort(const std::vector<std::string>& candidates, SerialDeviceOpener& opener, Clock& clock,
                              int timeoutSeconds, const std::function<void(const std::string&)>& tried = {});

// Orders names as a person would: ttyUSB2 before ttyUSB10.
bool naturalLess(const std::string& a, const std::string& b);
