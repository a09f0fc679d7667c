#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "trevask/core/clock.h"

// The operating system's side of a serial port: the thin seam under SerialPort,
// so the port logic above it runs against a fake in tests and against termios
// for real. Every call blocks the caller; none of them spawns a thread.
class SerialDevice {
public:
    virtual ~SerialDevice() = default;

    // Bytes that have arrived and can be read without waiting; 0 when none are
    // there or the driver cannot tell (an unplugged device reads as silence).
    virtual int32_t bytesWaiting() = 0;

    // Waits until a byte has arrived or `timeoutMs` milliseconds of `clock`
    // have passed, whichever comes first, without spinning. True when bytes
    // are waiting. A signal may end the wait early.
    virtual bool waitReadable(Clock& clock, uint32_t timeoutMs) = 0;

    // Reads up to `count` bytes into `destination`. Meant for bytes already
    // waiting: it may block until `count` bytes are there. Gives the number
    // read, 0 when the device failed.
    virtual size_t read(uint8_t* destination, size_t count) = 0;

    // Writes all `count` bytes, then waits until the driver has sent them
    // (drain). Gives the number of bytes the device accepted; fewer than
    // `count` means the write failed part way.
    virtual size_t writeAndDrain(const uint8_t* bytes, size_t count) = 0;

    // Re-reads the line settings from the driver into the device's copy.
    // False when the driver refuses.
    virtual bool readSettings() = 0;

    // Writes the device's copy of the settings back to the driver with the
    // line speed `bitsPerSecond`, or with the speed the copy already holds when
    // it is 0. False for a speed the device cannot run at, or when the driver
    // refuses.
    virtual bool writeSettings(uint32_t bitsPerSecond) = 0;

    // The line speed of the device's copy of the settings, in bits per second.
    virtual uint32_t speed() const = 0;
};

// Opens a port by its name and configures it for the link: raw 8N1 at 9600,
// exclusive, with both directions flushed. Tests hand in a fake opener.
class SerialDeviceOpener {
public:
    virtual ~SerialDeviceOpener() = default;
    // A usable device, or nullptr with `systemError` set to the system's error
    // code for why the port could not be opened or configured.
    virtual std::unique_ptr<SerialDevice> open(const std::string& name, int& systemError) = 0;
    // The name of the group that owns the device behind `name`, for telling a
    // user who may not open it which group to join. "" when it cannot be told:
    // no such device, or a system without device groups.
    virtual std::string owningGroup(const std::string& name)
    {
        (void)name;
        return {};
    }
};

// The serial ports of the machine the program runs on.
SerialDeviceOpener& systemSerialDevices();
