#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "trevask/link/serial_device.h"

// "COMn" (any case, n from 1) becomes "\\.\COMn": the plain name reaches only
// COM1 to COM9, the device namespace reaches every port. Any other name is
// handed to the system as given ("\\.\COM3", another device's name).
std::string win32DevicePathFor(const std::string& portName);

// A serial port through the Win32 communications calls, opened without
// overlapped I/O. The read time-outs make a read return at once with what has
// arrived, or wait up to a deadline for the first byte when nothing has.
class Win32SerialDevice : public SerialDevice {
public:
    // Takes over an open, configured handle whose read time-outs wait
    // `readTimeoutMs` for a first byte.
    Win32SerialDevice(HANDLE handle, const DCB& settings, DWORD readTimeoutMs);
    ~Win32SerialDevice() override;
    Win32SerialDevice(const Win32SerialDevice&) = delete;
    Win32SerialDevice& operator=(const Win32SerialDevice&) = delete;

    int32_t bytesWaiting() override;
    bool waitReadable(Clock& clock, uint32_t timeoutMs) override;
    size_t read(uint8_t* destination, size_t count) override;
    size_t writeAndDrain(const uint8_t* bytes, size_t count) override;
    bool readSettings() override;
    bool writeSettings(uint32_t bitsPerSecond) override;
    uint32_t speed() const override;

private:
    // Sets how long a read waits for its first byte; false when the driver
    // refuses.
    bool setReadTimeout(DWORD ms);

    HANDLE handle_;
    DCB settings_;
    DWORD readTimeoutMs_;
    // Bytes a wait took from the driver to learn that something arrived;
    // they come first in the next read and count as waiting.
    std::vector<uint8_t> early_;
};

class Win32SerialDeviceOpener : public SerialDeviceOpener {
public:
    std::unique_ptr<SerialDevice> open(const std::string& name, int& systemError) override;
};
