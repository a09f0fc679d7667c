#pragma once

#include <string>
#include <termios.h>

#include "trevask/link/serial_device.h"

// "COMn" (any case, n from 1) names the n-th serial port, /dev/ttyS(n-1), so
// command lines written for the receiver's usual setup keep working; any other
// name is taken as the path of the device (/dev/ttyUSB0, a pseudo-terminal).
std::string devicePathFor(const std::string& portName);

// A serial port through termios. The descriptor is blocking; reads only ask
// for bytes that FIONREAD reported, so they return at once.
class PosixSerialDevice : public SerialDevice {
public:
    // Takes over an open, configured descriptor.
    PosixSerialDevice(int fd, const termios& settings);
    ~PosixSerialDevice() override;
    PosixSerialDevice(const PosixSerialDevice&) = delete;
    PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;

    int32_t bytesWaiting() override;
    bool waitReadable(Clock& clock, uint32_t timeoutMs) override;
    size_t read(uint8_t* destination, size_t count) override;
    size_t writeAndDrain(const uint8_t* bytes, size_t count) override;
    bool readSettings() override;
    bool writeSettings(uint32_t bitsPerSecond) override;
    uint32_t speed() const override;

    int descriptor() const { return fd_; }

private:
    int fd_;
    termios settings_;
};

class PosixSerialDeviceOpener : public SerialDeviceOpener {
public:
    std::unique_ptr<SerialDevice> open(const std::string& name, int& systemError) override;
    // The group of the device node (its gid), by name when the group database
    // has one, else the number.
    std::string owningGroup(const std::string& name) override;
};

// The termios speed constant for a line speed the link uses, or B0 when the
// speed is not one of 9600, 19200, 38400, 57600, 115200.
speed_t termiosSpeedFor(uint32_t bitsPerSecond);
