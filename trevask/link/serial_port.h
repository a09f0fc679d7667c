#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "trevask/link/serial_device.h"

// The port the link talks through: opening by name, the read buffer that hands
// incoming bytes out one by one, writing whole frames, and changing the local
// speed. Everything blocks the caller; nothing here waits for bytes to come.
class SerialPort {
public:
    static constexpr size_t readBufferSize = 4086;

    explicit SerialPort(SerialDeviceOpener& opener) : opener_(opener) {}

    // Opens and configures the named port (raw 8N1, 9600). False when it does
    // not exist or cannot be configured; the system's error code is then kept
    // in lastOpenError.
    bool open(const std::string& name);
    // Closes the port; harmless when it is not open.
    void close();
    bool isOpen() const { return device_ != nullptr; }

    // Makes bytes available to takeByte. While bytes fetched earlier remain,
    // gives their count and asks the port for nothing. Otherwise fetches what
    // is waiting, at most readBufferSize bytes in one read, and gives the
    // number that was waiting (it may exceed what was fetched). 0 means
    // nothing can be taken: nothing waiting, no port, or the read failed.
    int32_t refillReadBuffer();

    // Waits until a byte can be taken or `timeoutMs` have passed; true when
    // one can. Without a port it only lets the time pass.
    bool waitForBytes(Clock& clock, uint32_t timeoutMs);

    // The next fetched byte. Only meaningful after refillReadBuffer gave a
    // non-zero count; with nothing fetched it gives 0 and takes nothing.
    uint8_t takeByte();

    // Writes a whole frame and waits until it is sent. Gives the number of
    // bytes the port accepted: 0 when no port is open (file mode).
    size_t write(const uint8_t* bytes, size_t count);

    // The two steps of a local speed change; each can fail on its own.
    // readSettings re-reads the settings from the driver; writeSettings writes
    // them back with `bitsPerSecond`, or unchanged when it is 0. Both record
    // their outcome in lastSettingsResult and fail when no port is open.
    bool readSettings();
    bool writeSettings(uint32_t bitsPerSecond);
    // The local line speed; 0 when no port is open.
    uint32_t speed() const;

    int lastOpenError = 0;
    bool lastSettingsResult = false;

private:
    SerialDeviceOpener& opener_;
    std::unique_ptr<SerialDevice> device_;
    std::array<uint8_t, readBufferSize> readBuffer_{};
    int32_t readCount_ = 0;
    int32_t readPosition_ = 0;
};
